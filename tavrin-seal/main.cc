#include "tavrin-seal/run.h"

int main(int argc, char** argv) {
  return tavrin::seal::run(argc, argv,
                           {TAVRIN_KEY_FILE(TAVRIN_ROOT), TAVRIN_CREDS_FILE(TAVRIN_ROOT),
                            TAVRIN_ROOT "/etc/tavrin/tavrin-client.conf"});
}
