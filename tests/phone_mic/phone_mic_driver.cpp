// Runs the real phone microphone server for the browser test: prints the page
// address and every phone event as JSON lines, and appends whatever the source
// receives to a file, until its standard input closes. Lines on standard input
// act as the program would: "listen" and "idle" start and stop a capture run,
// "restart" ends the server and starts it anew (with a new token).
//
// Usage: phone_mic_driver <cert-folder> <first-port> <pcm-file>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "phone_mic/phone_mic.h"

namespace {

void printLine(const quorvel::json::Value& v) { std::cout << quorvel::json::dump(v) << std::endl; }

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvel;
  if (argc != 4) {
    std::cerr << "usage: phone_mic_driver <cert-folder> <first-port> <pcm-file>\n";
    return 2;
  }
  PhoneMicServerOptions options;
  options.lanIPs = [] { return std::vector<std::string>{"127.0.0.1"}; };
  options.firstPort = static_cast<std::uint16_t>(std::stoi(argv[2]));
  PhoneMicServer server(options);
  server.SetOnEvent([](bool connected, const std::string& peer) {
    printLine({{"event", connected ? "connected" : "disconnected"}, {"peer", peer}});
  });
  if (auto st = server.Start(argv[1]); !st) {
    printLine({{"error", st.error().message()}});
    return 1;
  }
  printLine({{"url", server.Info().url}});

  std::atomic<bool> quit = false;
  std::thread input([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line == "listen") {
        (void)server.Source()->Start();
      } else if (line == "idle") {
        server.Source()->Stop();
      } else if (line == "restart") {
        server.Close();
        const Status st = server.Start(argv[1]);
        printLine(st ? json::Value{{"restarted", server.Info().url}} : json::Value{{"error", st.error().message()}});
      }
      printLine({{"done", line}});
    }
    quit = true;
  });
  std::ofstream pcm(argv[3], std::ios::binary | std::ios::trunc);
  while (!quit) {
    const auto bytes = server.Source()->Read(3200);
    if (bytes.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    pcm.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    pcm.flush();
  }
  input.join();
  server.SetOnEvent(nullptr);
  server.Close();
  return 0;
}
