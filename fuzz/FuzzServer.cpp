// The peer server's handling of a linked computer's requests: any operation
// name, any request object and any stream of data messages after it, answered
// through a real link. The requester shares one folder; whatever it asks,
// nothing outside that folder may change.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "LsFuzzLink.h"

#include "crypto/LsJson.h"
#include "link/LsLinkConst.h"
#include "server/LsServer.h"
#include "support/LsFaultFs.h"

namespace Ls::Test {
namespace fs = std::filesystem;

namespace {

// "@" at the start of a path in an input stands for the scratch folder, so
// that seeds can name paths inside and outside the shared folder.
constexpr char Scratch = '@';

struct TWorld {
    std::string root;
    std::string shared;
    std::string outside;
    std::unique_ptr<TStore> store;
    TFaultFs disk; // the real one, with room for anything a request asks
    std::unique_ptr<TSyncServer> server;

    ~TWorld() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    TWorld(const TWorld&) = delete;
    TWorld& operator=(const TWorld&) = delete;

    TWorld() {
        char pattern[] = "/tmp/ls-fuzz-server-XXXXXX";
        const char* made = mkdtemp(pattern);
        LS_FUZZ_CHECK(made != nullptr);
        root = made;
        shared = root + "/shared";
        outside = root + "/outside";
        // Deletions go to this trash, not the user's.
        setenv("HOME", (root + "/home").c_str(), 1);
        setenv("XDG_DATA_HOME", (root + "/home/.local/share").c_str(), 1);
        store = std::make_unique<TStore>(root + "/data");
        disk.SetFreeSpace(std::int64_t(1) << 40);
        server = std::make_unique<TSyncServer>(*store, disk);
    }

    // The folders as each input starts: a shared folder with a file and a
    // subfolder, a folder beside it that must never change, an empty trash.
    void Reset() {
        std::error_code ec;
        fs::remove_all(shared, ec);
        fs::remove_all(root + "/home", ec);
        fs::create_directories(shared + "/sub", ec);
        std::ofstream(shared + "/a.txt", std::ios::binary) << "shared file";
        std::ofstream(shared + "/sub/b.txt", std::ios::binary) << std::string(5000, 'b');
        if (!fs::exists(outside + "/secret")) {
            fs::create_directories(outside, ec);
            std::ofstream(outside + "/secret", std::ios::binary) << "keep";
        }
    }

    // Nothing beside the shared folder, the trash and the data folder changed.
    void CheckOutside() const {
        std::map<std::string, std::uintmax_t> found;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(root, ec)) {
            const std::string name = entry.path().filename();
            LS_FUZZ_CHECK(name == "shared" || name == "outside" || name == "home" ||
                          name == "data");
        }
        for (const auto& entry : fs::recursive_directory_iterator(outside, ec)) {
            found[entry.path().string()] = entry.is_regular_file() ? entry.file_size() : 0;
        }
        LS_FUZZ_CHECK(found.size() == 1 && found.begin()->second == 4);
        std::ifstream secret(outside + "/secret", std::ios::binary);
        std::string text;
        LS_FUZZ_CHECK(std::getline(secret, text) && text == "keep");
    }

    // A path that, read as text, leaves the scratch folder is sent into the
    // folder that must not change instead: a fault of the server's checks
    // then shows there and never touches the machine's own files.
    [[nodiscard]] std::string Path(const std::string& text) const {
        const std::string path = !text.empty() && text[0] == Scratch ? root + text.substr(1) : text;
        const std::string normal = fs::path(path).lexically_normal().string();
        if (normal == root || normal.rfind(root + "/", 0) == 0) return path;
        return outside + "/secret";
    }
};

TWorld& World() {
    static TWorld world;
    return world;
}

// Not "pairs": it names the folders the requester shares, any on this
// computer, which is the user's consent and no request's to test here.
const char* const Ops[] = {"info", "folders", "locate", "plan", "changed", "tree",
                           "read", "write",   "mkdir",  "move", "delete"};

} // namespace

// Input: a count of requests, then for each an operation byte and a request
// (JSON text, its "path" and "to" may start with "@"); the rest is the
// peer's data messages (type byte, length byte, payload), sealed properly.
LS_FUZZ_TARGET(requests) {
    TWorld& world = World();
    world.Reset();
    TInput in(data, size);
    struct TRequest {
        std::string op;
        TJson body;
    };
    std::vector<TRequest> requests;
    const int count = 1 + in.Byte() % 4;
    for (int i = 0; i < count; ++i) {
        const std::string op = Ops[in.Byte() % std::size(Ops)];
        const std::string text = in.Take(in.U16() % 2048);
        std::optional<TJson> parsed = JsonParse(text);
        TJson body = parsed && parsed->is_object() ? std::move(*parsed) : TJson::object();
        for (const char* key : {"path", "to"}) {
            if (auto found = body.find(key); found != body.end() && found->is_string()) {
                *found = world.Path(found->get<std::string>());
            }
        }
        requests.push_back({op, std::move(body)});
    }
    TSealer sealer(KeyB());
    std::string stream;
    while (in.Left() > 0) {
        const std::uint8_t type = in.Byte() % 2 == 0 ? MessageData : MessageEnd;
        sealer.Add(stream, type, in.Bytes(255));
    }
    TPhone requester;
    requester.id = std::string(64, 'c');
    requester.name = "Fuzz";
    requester.isComputer = true;
    requester.shared = {TShared{world.shared, "/peer/folder", 1}};
    {
        TLink link;
        TFeed feed(link, stream);
        link.SetKeys(KeyA(), KeyB());
        for (const TRequest& request : requests) {
            if (!world.server->Handle(link, requester, request.op, request.body)) break;
        }
    }
    world.CheckOutside();
    return 0;
}

} // namespace Ls::Test
