/*
 * Merges settings from the command line, the environment and a file into one variables_map.
 * Precedence comes from the order of the steps: po::store leaves a value given earlier in place
 * and replaces only defaults, so the strongest source is stored first. Parse errors end up in the
 * outcome instead of being thrown.
 */
#include "server/ops/settings.hpp"

#include <algorithm>

#include <unistd.h>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string_view>

namespace tambola::ops {

namespace po = boost::program_options;

namespace {

std::string env_name(const std::string& prefix, const std::string& option) {
  std::string out = prefix;
  // With prefix "APP_", "max-body" becomes "APP_MAX_BODY".
  for (char c : option) out += c == '-' ? '_' : static_cast<char>(std::toupper(c));
  return out;
}

}  // namespace

SettingsOutcome load_settings(const po::options_description& options, int argc,
                              const char* const* argv, const std::string& env_prefix,
                              po::variables_map& out,
                              const std::function<const char*(const char*)>& getenv) {
  SettingsOutcome result;
  auto read_env = [&](const char* name) -> const char* {
    return getenv ? getenv(name) : std::getenv(name);
  };
  po::options_description all;
  all.add(options);
  all.add_options()("help,h", "print the settings and exit")("config", po::value<std::string>(),
                                                             "settings file (name = value lines)");
  try {
    po::store(po::parse_command_line(argc, argv, all), out);
    // Returns before po::notify, so a missing required option cannot turn --help into an error.
    if (out.count("help")) {
      result.help = true;
      return result;
    }
    // Only the options described are looked up, so other variables of the prefix are ignored.
    for (const auto& option : all.options()) {
      const std::string name = option->long_name();
      // Defaults are in the map already, marked as such; a value given on the line is not.
      if (name == "help" || (out.count(name) && !out[name].defaulted())) continue;
      const std::string var = env_name(env_prefix, name);
      if (const char* v = read_env(var.c_str())) {
        // The variable goes through the command line parser as if typed, so it gets the same
        // checks: "8080" for `port` is parsed as --port 8080. The first element stands for the
        // program name, which the parser skips.
        const char* args[] = {"", nullptr, v};
        std::string flag = "--" + name;
        args[1] = flag.c_str();
        po::store(po::parse_command_line(3, args, all), out);
      }
    }
    // Looked up after the environment, which may itself have named the file.
    if (out.count("config")) {
      const std::string path = out["config"].as<std::string>();
      std::ifstream file(path);
      if (!file) {
        result.ok = false;
        result.error = "cannot read the settings file " + path;
        return result;
      }
      // Parsed against `options`, not `all`: a `config` or `help` line in the file is an unknown
      // option and fails.
      po::store(po::parse_config_file(file, options), out);
    }
    // Required options are checked and notifiers run only now, with every source merged.
    po::notify(out);
    std::set<std::string> known;
    for (const auto& option : all.options())
      known.insert(env_name(env_prefix, option->long_name()));
    for (char** e = environ; e && *e; ++e) {
      const std::string_view entry(*e);
      const std::string name(entry.substr(0, entry.find('=')));
      if (name.starts_with(env_prefix) && !known.count(name)) result.unknown_env.push_back(name);
    }
  } catch (const po::error& e) {
    result.ok = false;
    result.error = e.what();
  }
  return result;
}

std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  // Each turn takes the text up to the next comma or the end. For "a,,b" `at` goes 0, 2, 3 and
  // then 5, past the size of 4; the empty item at 2 is skipped. At exactly the size, as after a
  // final comma, substr is still valid and gives an empty item.
  while (at <= text.size()) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    std::string_view one = text.substr(at, comma - at);
    while (!one.empty() && one.front() == ' ') one.remove_prefix(1);
    while (!one.empty() && one.back() == ' ') one.remove_suffix(1);
    if (!one.empty()) out.emplace_back(one);
    at = comma + 1;
  }
  return out;
}

}  // namespace tambola::ops
