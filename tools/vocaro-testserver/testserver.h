// A scripted stand-in for the alert server: listens on loopback, decodes each
// request it receives and answers with the lines of a script. Used by the
// tests, the benchmark and the vocaro-testserver program.
#ifndef VOCARO_TESTSERVER_H
#define VOCARO_TESTSERVER_H

#include <atomic>
#include <cstdint>
#include <istream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace vts {

// One script step, run in order for every connection.
struct Step {
    enum class Kind {
        Request,   // read one request message
        Line,      // send text as one line
        Eot,       // send "EOT  "
        Delay,     // wait seconds
        Announce,  // send a length word of `length` followed by text only
        Long,      // send one line of `length` copies of text[0]
        Drip,      // send the framed line text one byte every `seconds`
        Reset,     // abrupt close (RST)
        Close,     // orderly close
        Loop,      // start again from the first step while the client sends
    };
    Kind kind;
    std::string text;
    double seconds = 0;
    int length = 0;
};

// Reads a script (see the program's usage); false with *error on a bad line.
bool ParseScript(std::istream& in, std::vector<Step>* steps, std::string* error);
// The same on a text; throws std::invalid_argument on a bad script.
std::vector<Step> Script(const std::string& text);
// The script used when none is given: read the request, one note, "EOT  ".
std::vector<Step> DefaultScript();

// The request message decoded by name; bytes must be one whole message.
nlohmann::json DecodeRequest(const std::vector<uint8_t>& bytes);

// Text of a decoded request as one JSON line (invalid UTF-8 replaced).
std::string JsonLine(const nlohmann::json& request);

class Server {
  public:
    // Listens on address:port (0: an ephemeral port); address is a dotted
    // loopback address.
    explicit Server(std::vector<Step> script, int port = 0, const char* address = "127.0.0.1");
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const { return port_; }
    // Serves connections one after another on a thread of its own.
    void Start(int connections = 0);
    // Serves connections on the calling thread until `connections` were
    // served (0: until Stop). Each decoded request goes to onRequest.
    void Run(int connections, void (*onRequest)(const nlohmann::json&) = nullptr);
    void Stop();

    std::vector<std::vector<uint8_t>> RawRequests() const;
    std::vector<nlohmann::json> Requests() const;
    int Connections() const { return connections_; }

  private:
    void Serve(int fd, void (*onRequest)(const nlohmann::json&));
    bool ReadRequest(int fd, std::vector<uint8_t>* message);
    bool ReadExact(int fd, uint8_t* data, size_t size);
    bool SendAll(int fd, const std::string& bytes);
    bool Sleep(double seconds);

    std::vector<Step> script_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::vector<uint8_t>> raw_;
    std::vector<nlohmann::json> requests_;
};

}  // namespace vts

#endif  // VOCARO_TESTSERVER_H
