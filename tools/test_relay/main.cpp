// lumafen-test-relay: an in-memory relay on 127.0.0.1 for tests and local
// runs. Prints the port it listens on as one line once it accepts requests,
// then serves until SIGINT or SIGTERM; with --log, one line per answered
// request on standard error.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "test_relay/issuer_key.h"
#include "test_relay/relay_server.h"

using lumafen::test_relay::IssuerKey;
using lumafen::test_relay::RelayServer;

namespace {

void usage(FILE* out) {
  std::fputs(
      "usage: lumafen-test-relay [--port N] [--bits 2048|4096] [--key FILE] [--save-key FILE] [--log]\n"
      "  --port N         listen on 127.0.0.1:N (default 0: a port the system picks)\n"
      "  --bits B         size of the issuer key generated at start (default 2048)\n"
      "  --key FILE       use this PEM RSA private key instead of generating one\n"
      "  --save-key FILE  write the issuer's private key as PEM to FILE\n"
      "  --log            write \"METHOD TARGET STATUS\" for every answered request to standard error\n"
      "The port is printed on standard output as one line when the relay is ready.\n",
      out);
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  int bits = 2048;
  std::string key_file, save_key;
  bool log = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage(stderr);
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--port") {
      port = std::atoi(value().c_str());
    } else if (arg == "--bits") {
      bits = std::atoi(value().c_str());
    } else if (arg == "--key") {
      key_file = value();
    } else if (arg == "--save-key") {
      save_key = value();
    } else if (arg == "--log") {
      log = true;
    } else if (arg == "--help" || arg == "-h") {
      usage(stdout);
      return 0;
    } else {
      usage(stderr);
      return 2;
    }
  }
  if (port < 0 || port > 65535 || (key_file.empty() && bits != 2048 && bits != 4096)) {
    usage(stderr);
    return 2;
  }

  auto key = key_file.empty() ? IssuerKey::generate(bits) : IssuerKey::load_pem(key_file);
  if (!key) {
    std::fprintf(stderr, "lumafen-test-relay: cannot %s the issuer key\n",
                 key_file.empty() ? "generate" : "load");
    return 1;
  }
  if (!save_key.empty()) {
    std::ofstream(save_key) << key->private_pem();
  }

  // Signals are taken by sigwait below, never by a handler on a server thread.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  RelayServer relay(std::move(*key));
  if (log) {
    // One call per line, so lines from several serving threads stay whole.
    relay.log_requests([](std::string_view line) { std::fprintf(stderr, "%.*s\n", int(line.size()), line.data()); });
  }
  const int bound = relay.start(port);
  if (bound < 0) {
    std::fprintf(stderr, "lumafen-test-relay: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  std::printf("%d\n", bound);
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop_signals, &sig);
  relay.stop();
  return 0;
}
