// linkprobe: drives one TLink as told on the command line and prints one JSON
// line per step, so that another implementation of the link protocol can be
// checked against this one from outside the process.
//
//   linkprobe STEP...      steps run in order; the first failure ends the run
//
//   key B64           own long-term private key (else a fresh one)
//   name TEXT         own computer name (default "Probe")
//   connect HOST PORT
//   handshake qr B64SECRET | handshake known B64PEERKEY
//   pair-start | pair-finish
//   request JSON      one request, its answer printed
//   download PEERPATH LOCALPATH OFFSET
//   upload PEERPATH LOCALPATH SIZE MS
//   bye
//   known B64PEERKEY  (responder) the initiator key accepted in mode 2
//   serve PORT        (responder) accept one connection on 127.0.0.1 and answer
//                     its handshake like a computer: mode 2 for the known key,
//                     mode 3 with the pair code; then answer "bye" only

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "crypto/LsJson.h"
#include "link/LsLink.h"
#include "link/LsResponder.h"

namespace {

// State that the steps of one run share. The key, name and known steps only store values here, so
// they affect only the steps that come after them. The same link serves both roles: it is either
// connected as initiator or attached to an accepted socket by Serve.
struct TProbe {
    std::unique_ptr<Ls::TX25519> Key = std::make_unique<Ls::TX25519>();
    std::string Name = "Probe";
    Ls::TBytes KnownKey;
    Ls::TLink Link;
};

// Flushed after every line, because output to a pipe is otherwise held back until the buffer
// fills, and a driving process needs each result before it sends or starts the next thing.
void Print(Ls::TJson line) {
    std::printf("%s\n", Ls::JsonText(line).c_str());
    std::fflush(stdout);
}

// Always gives false, so that a step can report and leave in one statement. A status of -1 means
// that the failure came without a link status code.
bool Fail(const std::string& step, const std::string& error, int status = -1) {
    Print({{"step", step}, {"ok", false}, {"status", status}, {"error", error}});
    return false;
}

Ls::TJson HelloJson(const Ls::TPhoneHello& hello) {
    return {{"key", Ls::Base64(hello.key, false)},
            {"name", hello.name},
            {"model", hello.model},
            {"app", hello.app},
            {"port", hello.port},
            {"recovery", hello.recovery},
            {"recoveryFolder", hello.recoveryFolder},
            {"recoveryCode", hello.recoveryCode}};
}

// The decoded value fills one of two slots of the handshake: the shared secret for qr, the peer's
// public key for known. The other slot is passed empty.
bool Handshake(TProbe& probe, const std::string& kind, const std::string& value) {
    const bool qr = kind == "qr";
    const Ls::TBytes bytes = Ls::Unbase64(value);
    Ls::TPhoneHello hello;
    const Ls::TLinkStatus status = probe.Link.Handshake(
        *probe.Key, probe.Name, qr ? Ls::TLinkMode::QrLink : Ls::TLinkMode::Known,
        qr ? bytes : Ls::TBytes{}, qr ? Ls::TBytes{} : bytes, hello);
    if (status != Ls::LinkOk) return Fail("handshake", probe.Link.LastError, status);
    Print({{"step", "handshake"}, {"ok", true}, {"status", 0}, {"welcome", HelloJson(hello)}});
    return true;
}

// Pairing is split into two steps so that the code is already printed when pair-finish begins.
bool PairStart(TProbe& probe) {
    std::string code;
    const Ls::TLinkStatus status = probe.Link.PairStart(*probe.Key, code);
    if (status != Ls::LinkOk) return Fail("pair-start", probe.Link.LastError, status);
    Print({{"step", "pair-start"}, {"ok", true}, {"status", 0}, {"code", code}});
    return true;
}

bool PairFinish(TProbe& probe) {
    Ls::TPhoneHello hello;
    const Ls::TLinkStatus status = probe.Link.PairFinish(*probe.Key, probe.Name, hello);
    if (status != Ls::LinkOk) return Fail("pair-finish", probe.Link.LastError, status);
    Print({{"step", "pair-finish"}, {"ok", true}, {"status", 0}, {"welcome", HelloJson(hello)}});
    return true;
}

// Text that is not a JSON object is turned down before anything is sent. The content of the answer
// is not looked at: an answer that reports an error is still printed with ok true, and only a
// missing answer fails the step.
bool Request(TProbe& probe, const std::string& text) {
    const std::optional<Ls::TJson> request = Ls::JsonParse(text);
    if (!request || !request->is_object()) return Fail("request", "not a JSON object");
    const Ls::TJsonPtr answer = probe.Link.Request(*request);
    if (!answer) return Fail("request", probe.Link.LastError);
    Print({{"step", "request"}, {"ok", true}, {"answer", *answer}});
    return true;
}

// Here i is the index of the first argument after the step word, not of the word itself. Download
// reads args[i] to args[i + 2] and upload args[i] to args[i + 3]; Step has checked that they
// exist.
bool Transfer(TProbe& probe, const std::vector<std::string>& args, std::size_t i, bool up) {
    std::string error;
    std::int64_t moved = 0;
    // The callback holds a reference to a local variable, so it must be taken off the link again
    // before this function returns.
    probe.Link.OnBytes = [&moved](std::int64_t count) { moved += count; };
    Ls::TJsonPtr answer;
    if (up) {
        answer = probe.Link.Upload(args[i], args[i + 1], std::atoll(args[i + 2].c_str()),
                                   std::atoll(args[i + 3].c_str()), error);
    } else {
        Ls::TTransferResult got =
            probe.Link.Download(args[i], args[i + 1], std::atoll(args[i + 2].c_str()));
        answer = std::move(got.answer);
        if (!got.Ok()) error = got.error;
    }
    probe.Link.OnBytes = nullptr;
    const char* step = up ? "upload" : "download";
    // Only a missing answer ends the run. An answer that comes with an error text is printed with
    // ok false and the text, and the next step still runs.
    if (!answer) return Fail(step, error);
    Print({{"step", step},
           {"ok", error.empty()},
           {"error", error},
           {"bytes", moved},
           {"answer", *answer}});
    return true;
}

// --- responder ---

int Listen(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Lets a new run bind a port on which connections of an earlier run still linger in TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    // With port 0 the system picks a free port, so the real number is read back from the socket
    // before it is printed.
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    // Printed once the socket listens and before accept blocks, so a driver can wait for this line
    // and then connect to the port it names.
    Print({{"step", "serve"}, {"ok", true}, {"port", ntohs(address.sin_port)}});
    return fd;
}

// Answers one handshake as a computer would and then serves until "bye".
bool Respond(TProbe& probe) {
    Ls::TFirstFrame first;
    if (!Ls::ReceiveFirst(probe.Link, first)) return Fail("first", probe.Link.LastError);
    const auto mode = static_cast<Ls::TLinkMode>(first.mode);
    // A known initiator needs all three: mode 2, a key given by an earlier known step, and a first
    // frame that carries the SHA-256 of that key.
    const bool known = mode == Ls::TLinkMode::Known && !probe.KnownKey.empty() &&
                       Ls::Sha256(probe.KnownKey) == first.initiatorHash;
    if (!Ls::SpeaksForm(first) || (!known && mode != Ls::TLinkMode::CodeLink)) {
        // The form of the frame is judged first, so a peer with an unsupported form hears
        // LinkOutdated even if its key is unknown too. A mode 2 frame with another key, or a mode
        // 1 frame, gets LinkForgotten.
        const Ls::TLinkStatus code = !Ls::SpeaksForm(first) ? Ls::LinkOutdated : Ls::LinkForgotten;
        Ls::Refuse(probe.Link, code);
        return Fail("first", "refused", code);
    }
    // The second secret depends on the mode: the key agreement with the known peer in mode 2, a
    // pairing salt in mode 3.
    Ls::TBytes second = known ? probe.Key->Agree(probe.KnownKey) : Ls::PairSalt();
    const auto wipe = Ls::WipeOnExit(second);
    Ls::TAccepted accepted;
    if (!Ls::Accept(probe.Link, first, *probe.Key, second, accepted)) {
        return Fail("accept", probe.Link.LastError);
    }
    Print({{"step", "accept"},
           {"ok", true},
           {"mode", first.mode},
           {"code", accepted.pairCode},
           {"recoveryCode", accepted.recoveryCode}});
    Ls::TPeerHello hello;
    // In mode 3 no key is known beforehand, so an empty one is passed and the peer's key is taken
    // from the hello.
    if (!Ls::ReceiveHello(probe.Link, first, known ? probe.KnownKey : Ls::TBytes{}, hello)) {
        return Fail("hello", probe.Link.LastError);
    }
    Print({{"step", "hello"},
           {"ok", true},
           {"name", hello.name},
           {"model", hello.model},
           {"key", Ls::Base64(hello.key, false)},
           {"port", hello.port}});
    Ls::TJson welcome = {{"name", probe.Name},
                         {"model", std::string(Ls::HelloModel)},
                         {"app", "1.0"},
                         {"key", Ls::Base64(probe.Key->Public(), false)},
                         {"port", 0}};
    if (!probe.Link.SendJson(Ls::MessageWelcome, std::move(welcome))) {
        return Fail("welcome", probe.Link.LastError);
    }
    for (;;) {
        std::uint8_t type = 0;
        const Ls::TJsonPtr request = probe.Link.ReceiveJson(type);
        const std::string op = Ls::JsonStr(request.get(), "op", "");
        // Printed before the checks below, so the message that ends the loop is reported as well:
        // a bye shows its op, a lost link shows ok false.
        Print({{"step", "received"}, {"ok", request != nullptr}, {"type", type}, {"op", op}});
        if (!request || type != Ls::MessageRequest || op == "bye") break;
        if (!probe.Link.SendJson(Ls::MessageAnswer, {{"error", "unknownOp"}, {"message", op}})) {
            break;
        }
    }
    probe.Link.Close();
    // Once the welcome is sent the step counts as done, whether the peer said bye or just dropped
    // the link.
    return true;
}

// Serves exactly one peer: the listener is closed as soon as accept returns, and the accepted
// socket is handed to the probe's link. The wait for that peer has no time limit.
bool Serve(TProbe& probe, int port) {
    const int listener = Listen(port);
    if (listener < 0) return Fail("serve", "cannot listen");
    const int fd = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    if (fd < 0) return Fail("serve", "accept failed");
    probe.Link.Attach(fd);
    return Respond(probe);
}

// Runs the step at args[i]; gives the number of arguments it took, 0 on failure.
std::size_t Step(TProbe& probe, const std::vector<std::string>& args, std::size_t i) {
    const std::string& s = args[i];
    // True if at least n arguments follow the step word. For "connect HOST PORT" at i = 0 there
    // are 3 arguments and 0 + 2 < 3 holds; without PORT there are 2, and the step falls through to
    // the error at the end.
    auto has = [&](std::size_t n) { return i + n < args.size(); };
    if (s == "key" && has(1)) {
        probe.Key = std::make_unique<Ls::TX25519>(Ls::Unbase64(args[i + 1]));
        // The comma runs Fail for its output and then returns 0, the count that stands for
        // failure. The same form is used below.
        if (!probe.Key->HasKey()) return Fail(s, "bad key"), 0;
        Print({{"step", s}, {"ok", true}, {"public", Ls::Base64(probe.Key->Public(), false)}});
        return 2;
    }
    // This step and known print no line when they succeed, so a driver must not wait for one.
    if (s == "name" && has(1)) return probe.Name = args[i + 1], 2;
    if (s == "known" && has(1)) return probe.KnownKey = Ls::Unbase64(args[i + 1]), 2;
    if (s == "connect" && has(2)) {
        if (!probe.Link.Connect(args[i + 1], std::atoi(args[i + 2].c_str()), 5000)) {
            return Fail(s, probe.Link.LastError), 0;
        }
        Print({{"step", s}, {"ok", true}});
        return 3;
    }
    if (s == "handshake" && has(2)) return Handshake(probe, args[i + 1], args[i + 2]) ? 3 : 0;
    if (s == "pair-start") return PairStart(probe) ? 1 : 0;
    if (s == "pair-finish") return PairFinish(probe) ? 1 : 0;
    if (s == "request" && has(1)) return Request(probe, args[i + 1]) ? 2 : 0;
    if (s == "download" && has(3)) return Transfer(probe, args, i + 1, false) ? 4 : 0;
    if (s == "upload" && has(4)) return Transfer(probe, args, i + 1, true) ? 5 : 0;
    if (s == "bye") return probe.Link.Bye(), Print({{"step", s}, {"ok", true}}), 1;
    if (s == "serve" && has(1)) return Serve(probe, std::atoi(args[i + 1].c_str())) ? 2 : 0;
    Fail(s, "unknown step or missing arguments");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fprintf(stderr, "usage: linkprobe STEP... (see the head of linkprobe.cpp)\n");
        return 2;
    }
    TProbe probe;
    // Names the fresh key made with the probe. A later key step replaces that key and prints its
    // own public half.
    Print({{"step", "identity"}, {"ok", true}, {"public", Ls::Base64(probe.Key->Public(), false)}});
    // Each step tells how many arguments it used, its own word included. With "key B64 connect
    // HOST PORT" i goes from 0 to 2 to 5 and the loop ends.
    for (std::size_t i = 0; i < args.size();) {
        const std::size_t taken = Step(probe, args, i);
        if (taken == 0) return 1;
        i += taken;
    }
    return 0;
}
