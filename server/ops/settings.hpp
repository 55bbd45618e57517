#pragma once
#include <boost/program_options.hpp>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tambola::ops {

struct SettingsOutcome {
  bool ok = true;
  bool help = false;  // --help was given: print the usage and stop
  std::string error;  // what was wrong, when not ok
  // Variables of the prefix that name no setting (a misspelling, most likely): ignored, and
  // the program says so.
  std::vector<std::string> unknown_env;
};

// Reads the settings `options` describes from three places; the first that gives one wins:
// the command line (--name VALUE), the environment (PREFIX + NAME upper-cased, '-' as '_'),
// then the settings file named by --config or PREFIX + CONFIG ("name = value" lines, '#'
// comments). `getenv` is injectable so tests need not touch the process's environment.
SettingsOutcome load_settings(const boost::program_options::options_description& options, int argc,
                              const char* const* argv, const std::string& env_prefix,
                              boost::program_options::variables_map& out,
                              const std::function<const char*(const char*)>& getenv = {});

// "a, b,c" as {"a", "b", "c"}: a setting's list; blanks around each and empty items left out.
std::vector<std::string> split_list(std::string_view text);

}  // namespace tambola::ops
