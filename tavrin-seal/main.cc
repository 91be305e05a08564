/*
 * Entry point of tavrin-seal: builds the key, credentials and client configuration paths under the
 * build's root, lets test builds set a pause file and HTTP limits, and hands them to seal::run
 * through run_guarded.
 */
#include "output.h"
#include "paths.h"
#include "tavrin-seal/run.h"

int main(int argc, char** argv) {
  tavrin::seal::Files files{TAVRIN_KEY_FILE(TAVRIN_ROOT), TAVRIN_CREDS_FILE(TAVRIN_ROOT),
                            TAVRIN_ROOT "/etc/tavrin/tavrin-client.conf", "", ""};
#ifdef TAVRIN_TEST_PAUSE
  files.pause_file = TAVRIN_TEST_PAUSE;
#endif
#ifdef TAVRIN_TEST_LIMITS
  files.http_limits = TAVRIN_TEST_LIMITS;
#endif
  return tavrin::run_guarded(tavrin::seal::run, argc, argv, files);
}
