#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

// The settings both tools share.
struct ClientArgs {
  std::string endpoint;
  std::string realm;
  std::string token;
  // The most requests in flight at once, from -parallel; 0 when not given, and the tool chooses.
  size_t parallel = 0;
};

// The numbers of the lines that gave endpoint and realm their values, counted
// from 1; 0 when no line did (the option's endpoint, the default realm).
struct ConfigSources {
  size_t endpoint_line = 0;
  size_t realm_line = 0;
};

// Reads the client configuration file into endpoint and realm and warns about
// ignored setting lines; with warnings, they are handed back there instead.
// A failed read is logged and gives -1 with err set; the caller ends the run.
int read_client_config(const std::string& path, ClientArgs& args, std::string& err,
                       ConfigSources* sources = nullptr,
                       std::vector<std::string>* warnings = nullptr);

// Applies the settings of the configuration text to endpoint and realm. Each
// line ignored for its "#" that looks like a setting adds a warning naming its
// number; a comment line (its first non-blank character "#") adds none.
void apply_client_config(std::string_view content, ClientArgs& args,
                         std::vector<std::string>* warnings = nullptr,
                         ConfigSources* sources = nullptr);

}  // namespace tavrin
