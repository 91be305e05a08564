// The client configuration: any content settles an endpoint and a realm that
// hold no white space, "=" or "#", and the realm is never empty.
#include <string>

#include "client_config.h"
#include "fuzz_helpers.h"

namespace {

bool clean(const std::string& value) {
  return value.find_first_of(" \t\r\n\v\f=#") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string content(reinterpret_cast<const char*>(data), size);
  tavrin::ClientArgs args;
  tavrin::apply_client_config(content, args);
  FUZZ_CHECK(!args.realm.empty());
  FUZZ_CHECK(clean(args.endpoint));
  FUZZ_CHECK(args.realm == "master" || clean(args.realm));

  // An endpoint given beforehand is never replaced by the file.
  tavrin::ClientArgs preset;
  preset.endpoint = "http://given";
  tavrin::apply_client_config(content, preset);
  FUZZ_CHECK(preset.endpoint == "http://given");
  FUZZ_CHECK(preset.realm == args.realm);

  // Reading the same content from a file gives the same settings.
  tavrin::fuzzing::MemFile file(content);
  tavrin::ClientArgs read;
  std::string err;
  FUZZ_CHECK(tavrin::read_client_config(file.path(), read, err) == 0);
  FUZZ_CHECK(read.endpoint == args.endpoint && read.realm == args.realm);
  return 0;
}
