/*
 * Keeps named metrics and renders them as Prometheus text. A family holds one kind under one name,
 * and within it each label set, already rendered to text, is the key of one series. Callers keep
 * the reference they get and update it directly; render() first runs the collectors, then walks
 * the families in name order. There is no locking, so updates and rendering belong on one thread.
 */
#include "server/ops/metrics.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace tambola::ops {
namespace {

// Backslash, quote and newline would otherwise end or break a quoted label value.
std::string escape(const std::string& v) {
  std::string out;
  for (char c : v) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// The result is both map key and output, so the order of labels matters: the same pairs in another
// order make a second series.
std::string label_text(const Labels& labels) {
  if (labels.empty()) return {};
  std::string out = "{";
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i) out += ',';
    out += labels[i].first + "=\"" + escape(labels[i].second) + "\"";
  }
  return out + "}";
}

std::string number(double v) {
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[40];
  // Whole numbers below 1e15 print in full, so 1234567890 does not become 1.23456789e+09. Others
  // get nine significant digits.
  if (v == std::floor(v) && std::fabs(v) < 1e15)
    std::snprintf(buf, sizeof buf, "%.0f", v);
  else
    std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

// A label set with one more label added: a histogram's `le`.
std::string with_le(const std::string& labels, const std::string& le) {
  if (labels.empty()) return "{le=\"" + le + "\"}";
  // Drops the closing brace to append: {a="b"} becomes {a="b",le="0.5"}.
  return labels.substr(0, labels.size() - 1) + ",le=\"" + le + "\"}";
}

}  // namespace

Histogram::Histogram(std::vector<double> bounds) : bounds_(std::move(bounds)) {
  // observe() searches by bisection, which needs the bounds in order. The extra count is for
  // values above the last bound.
  std::sort(bounds_.begin(), bounds_.end());
  counts_.assign(bounds_.size() + 1, 0);
}

void Histogram::observe(double v) {
  // The first bound not below v, so a value equal to a bound counts under it, as `le` means. With
  // bounds 0.1 and 0.5, 0.1 goes to bucket 0, 0.3 to 1 and 2 to 2.
  const auto i = std::lower_bound(bounds_.begin(), bounds_.end(), v) - bounds_.begin();
  ++counts_[static_cast<std::size_t>(i)];
  ++count_;
  sum_ += v;
}

Metrics::Family& Metrics::family(const std::string& name, const std::string& help, Kind kind) {
  // An existing family is left as it is: the help text of the first call stays.
  auto [it, made] = families_.try_emplace(name, Family{kind, help, {}, {}, {}});
  if (!made && it->second.kind != kind)
    throw std::logic_error("metric " + name + " registered with two kinds");
  return it->second;
}

Counter& Metrics::counter(const std::string& name, const std::string& help, const Labels& labels) {
  // The slot owns its metric through a pointer and is never erased, so the reference stays good as
  // long as the Metrics does.
  auto& slot = family(name, help, Kind::counter).counters[label_text(labels)];
  if (!slot) slot = std::make_unique<Counter>();
  return *slot;
}

Gauge& Metrics::gauge(const std::string& name, const std::string& help, const Labels& labels) {
  auto& slot = family(name, help, Kind::gauge).gauges[label_text(labels)];
  if (!slot) slot = std::make_unique<Gauge>();
  return *slot;
}

Histogram& Metrics::histogram(const std::string& name, const std::string& help,
                              std::vector<double> bounds, const Labels& labels) {
  auto& slot = family(name, help, Kind::histogram).histograms[label_text(labels)];
  // Bounds count only when the series is made; a later call gets the existing histogram with its
  // first bounds.
  if (!slot) slot = std::make_unique<Histogram>(std::move(bounds));
  return *slot;
}

std::string Metrics::render() {
  for (auto& [id, fn] : collectors_) fn();
  std::string out;
  for (const auto& [name, f] : families_) {
    // Indexed by Kind, so the order must match the enum's.
    static const char* kinds[] = {"counter", "gauge", "histogram"};
    out += "# HELP " + name + " " + f.help + "\n";
    out += "# TYPE " + name + " " + kinds[static_cast<int>(f.kind)] + "\n";
    for (const auto& [labels, c] : f.counters)
      out += name + labels + " " + number(c->value()) + "\n";
    for (const auto& [labels, g] : f.gauges) out += name + labels + " " + number(g->value()) + "\n";
    for (const auto& [labels, h] : f.histograms) {
      std::uint64_t cumulative = 0;
      for (std::size_t i = 0; i < h->counts().size(); ++i) {
        // Buckets are stored apart and summed here: counts 1, 1, 1 come out as 1, 2, 3, the last
        // equal to _count.
        cumulative += h->counts()[i];
        const std::string le = i < h->bounds().size() ? number(h->bounds()[i]) : "+Inf";
        out += name + "_bucket" + with_le(labels, le) + " " + std::to_string(cumulative) + "\n";
      }
      out += name + "_sum" + labels + " " + number(h->sum()) + "\n";
      out += name + "_count" + labels + " " + std::to_string(h->count()) + "\n";
    }
  }
  return out;
}

std::vector<double> latency_buckets() {
  return {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1.0};
}

}  // namespace tambola::ops
