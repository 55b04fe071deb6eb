// logo_flood KEY RATE SECONDS: puts RATE messages a second, each of a random logo (installation
// and module 1-255, type 160-255, so no type the installation gives a meaning), onto ring KEY
// for SECONDS seconds, in bursts every 10 ms. Prints how many it put and how many failed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "transport.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: logo_flood KEY RATE SECONDS\n");
        return 2;
    }
    const long key = std::atol(argv[1]);
    const long rate = std::atol(argv[2]);
    const long seconds = std::atol(argv[3]);
    SHM_INFO ring{};
    if (tport_attach(&ring, key) != 0) {
        std::fprintf(stderr, "logo_flood: %s\n", tport_error());
        return 1;
    }
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> id(1, 255), type(160, 255);
    const std::string text = "flood message 0123";
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto tick = std::chrono::milliseconds(10);
    long put = 0, failed = 0;
    for (long burst = 0; burst < seconds * 100; ++burst) {
        const long due = rate * (burst + 1) / 100;
        while (put + failed < due) {
            MSG_LOGO logo{static_cast<unsigned char>(type(random)),
                          static_cast<unsigned char>(id(random)),
                          static_cast<unsigned char>(id(random))};
            if (tport_putmsg(&ring, &logo, static_cast<long>(text.size()), text.data()) == PUT_OK) {
                ++put;
            } else {
                ++failed;
            }
        }
        std::this_thread::sleep_until(start + (burst + 1) * tick);
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("logo_flood: %ld put, %ld failed in %.1f s (%.0f a second)\n", put, failed, took,
                static_cast<double>(put) / took);
    tport_detach(&ring);
    return 0;
}
