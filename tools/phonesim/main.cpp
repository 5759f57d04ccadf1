// larkspan-phonesim: behaves as the phone app on a local folder, so that the
// program can be tried and tested without a phone.
//
//   larkspan-phonesim /root=DIR /state=DIR [/port=N] [/listen=ADDR] [/name=TEXT]
//                     [/model=ID] [/pair=ADDRESS] [/computer=KEY] [/refuse=CODE]
//                     [/recovery] [/recoveryfolder] [/pairfile=FILE] [/noadvertise]
//
// /pair takes the "larkspan://pc?..." address the add-phone window shows;
// /pairfile waits for a file holding one (as written by /testlink=) and
// takes it when it appears, as a person would scan the code once shown;
// /computer the Base64 public key of a computer to know without pairing.
// It prints its identity and port, announces itself by DNS-SD (unless
// /noadvertise), then serves until SIGINT or SIGTERM.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "phonesim/LsPhoneSim.h"

namespace {

int Usage(const char* error) {
    std::fprintf(stderr,
                 "larkspan-phonesim: %s\n"
                 "usage: larkspan-phonesim /root=DIR /state=DIR [/port=N] [/listen=ADDR]\n"
                 "       [/name=TEXT] [/model=ID] [/pair=ADDRESS] [/computer=KEY]\n"
                 "       [/refuse=CODE] [/recovery] [/recoveryfolder] [/pairfile=FILE]\n"
                 "       [/noadvertise]\n",
                 error);
    return 2;
}

int Number(const Ls::TArguments& arguments, std::string_view name, int fallback) {
    const std::string text = Ls::SwitchValue(arguments, name);
    return text.empty() ? fallback : std::atoi(text.c_str());
}

// Waits for the file to hold a pairing address, then gives it to the phone.
void WatchPairFile(Ls::TPhoneSim& phone, const std::string& path, const std::atomic<bool>& done) {
    while (!done) {
        std::ifstream file(path);
        std::string address;
        if (file && std::getline(file, address) && !address.empty()) {
            while (!address.empty() && (address.back() == '\r' || address.back() == ' ')) {
                address.pop_back();
            }
            if (phone.SetPairingAddress(address)) {
                std::printf("token %s\n", phone.PairingToken().c_str());
                std::fflush(stdout);
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

} // namespace

int main(int argc, char** argv) {
    const Ls::TArguments arguments = Ls::Arguments(argc, argv);
    Ls::TPhoneSimOptions options;
    options.Root = Ls::SwitchValue(arguments, "root");
    options.StateDir = Ls::SwitchValue(arguments, "state");
    if (options.Root.empty() || options.StateDir.empty()) {
        return Usage("/root and /state are required");
    }
    options.Port = Number(arguments, "port", 0);
    options.Listen = Ls::SwitchValue(arguments, "listen").empty()
                         ? "0.0.0.0"
                         : Ls::SwitchValue(arguments, "listen");
    if (!Ls::SwitchValue(arguments, "name").empty()) {
        options.Name = Ls::SwitchValue(arguments, "name");
    }
    if (!Ls::SwitchValue(arguments, "model").empty()) {
        options.Model = Ls::SwitchValue(arguments, "model");
    }
    options.Advertise = !Ls::HasFlag(arguments, "noadvertise");

    // Signals are taken synchronously below, so block them before any thread starts.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    Ls::TPhoneSim phone(options);
    if (const std::string key = Ls::SwitchValue(arguments, "computer"); !key.empty()) {
        const Ls::TBytes bytes = Ls::Unbase64(key);
        if (bytes.size() != Ls::KeySize) return Usage("/computer needs a 32-byte key in Base64");
        phone.AddComputer(bytes);
    }
    if (const std::string address = Ls::SwitchValue(arguments, "pair");
        !address.empty() && !phone.SetPairingAddress(address)) {
        return Usage("/pair is not a pairing address");
    }
    phone.SetRefusal(Number(arguments, "refuse", 0));
    phone.SetRecovery(Ls::HasFlag(arguments, "recovery") ||
                          Ls::HasFlag(arguments, "recoveryfolder"),
                      Ls::HasFlag(arguments, "recoveryfolder"));
    if (!phone.Start()) {
        std::fprintf(stderr, "larkspan-phonesim: %s\n", phone.Error().c_str());
        return 1;
    }
    std::printf("id %s\nport %d\n", phone.Id().c_str(), phone.Port());
    if (const std::string token = phone.PairingToken(); !token.empty()) {
        std::printf("token %s\n", token.c_str());
    }
    std::fflush(stdout);
    int received = 0;
    std::atomic<bool> done = false;
    std::thread pairFile;
    if (const std::string path = Ls::SwitchValue(arguments, "pairfile"); !path.empty()) {
        pairFile = std::thread(WatchPairFile, std::ref(phone), path, std::cref(done));
    }
    sigwait(&signals, &received);
    done = true;
    if (pairFile.joinable()) pairFile.join();
    phone.Stop();
    return 0;
}
