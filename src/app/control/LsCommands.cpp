// The requests and answers of the command connection, and the pure rules
// that name devices and pairs. The commands themselves are in
// LsCommandRun.cpp, the linking commands in LsCommandLink.cpp.

#include "app/control/LsCommands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "crypto/LsCodec.h"
#include "crypto/LsJson.h"
#include "app/control/LsControlConst.h"
#include "core/LsText.h"

namespace Ls {

namespace {

// A request longer than this in one field is not one of ours.
constexpr std::size_t MaxField = 8192;
// The longest host name DNS has.
constexpr std::size_t MaxHostChars = 253;

std::string Lower(const std::string& text) { return LowerCase(text); }

// The size test keeps "/" itself: "/a/b//" becomes "/a/b", but "//" stops at "/" and is not
// emptied. FindPair runs both sides of its folder comparison through this.
std::string NoTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

} // namespace

// The list is built on the first call and lives until the program ends, so the reference stays
// valid for callers that keep it.
const std::vector<std::string>& CommandNames() {
    static const std::vector<std::string> names = {
        "status",     "devices",      "pairs",          "activity", "folders", "addpair",
        "removepair", "allowdeletes", "renameondevice", "syncnow",  "pause",   "resume",
        "rename",     "unlink",       "addphone",       "addcomputer", "answer", "name",
        "startatlogin", "update"};
    return names;
}

// The value is lower-cased first, so "YES:123 456" gives yes and the code "123456". Without a
// colon the whole value is the word, as substr takes npos for the rest of the text. code is
// emptied before the first return, while yes is set only once the code part has passed.
bool ParseAnswerValue(const std::string& value, bool& yes, std::string& code) {
    const std::string lower = Lower(value);
    const std::size_t colon = lower.find(':');
    const std::string word = lower.substr(0, colon);
    code.clear();
    if (colon != std::string::npos) {
        const std::string typed = lower.substr(colon + 1);
        code = CodeDigits(typed);
        // A colon promises a code: "yes:" fails for want of digits, and "yes:12a" fails although
        // CodeDigits finds "12" in it.
        if (code.empty() || typed.find_first_not_of("0123456789 ") != std::string::npos) {
            return false;
        }
    }
    yes = word == "yes";
    return yes || word == "no";
}

// Drops what is not an ASCII digit instead of refusing it, which is why ParseAnswerValue checks
// the typed characters itself.
std::string CodeDigits(const std::string& code) {
    std::string digits;
    for (const char c : code) {
        if (c >= '0' && c <= '9') digits += c;
    }
    return digits;
}

// Cuts the host off first and leaves rest either empty or beginning with the colon, so that one
// port check serves both forms: "nas:52700" gives "nas" and ":52700". host and port are written on
// the way, so after false they may hold parts of a refused value.
bool ParseHostPort(const std::string& value, std::string& host, int& port) {
    std::string rest = value;
    bool bracketed = false;
    if (rest.starts_with('[')) {
        // An IPv6 address: "[fe80::1]" or "[fe80::1]:52612".
        const std::size_t close = rest.find(']');
        if (close == std::string::npos) return false;
        host = rest.substr(1, close - 1);
        rest = rest.substr(close + 1);
        bracketed = true;
        // Only a port may follow the bracket: "[::1]x" ends here, while "[::1]" leaves rest empty
        // and keeps the default port.
        if (!rest.empty() && !rest.starts_with(':')) return false;
    } else {
        // The first colon splits, so an IPv6 address without brackets fails: "fe80::1" gives the
        // host "fe80" and the port text ":1", which is not all digits.
        const std::size_t colon = rest.find(':');
        host = rest.substr(0, colon);
        rest = colon == std::string::npos ? std::string() : rest.substr(colon);
    }
    port = DefaultComputerPort;
    if (!rest.empty()) {
        const std::string digits = rest.substr(1);
        // At most five digits keep std::stoi from overflowing. The largest, 99999, converts and is
        // then refused by the range check at the end.
        if (digits.empty() || digits.size() > 5 ||
            digits.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        port = std::stoi(digits);
    }
    // A name or an IPv4 address; inside brackets, an IPv6 address.
    const char* allowed = bracketed ? "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                      "0123456789:.%"
                                    : "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                      "0123456789.-_";
    // Ports 0 and 65536 convert without trouble and are refused here. A hyphen may stand inside a
    // name but not begin it: "my-nas" passes, "-nas" does not.
    return port >= 1 && port <= 65535 && !host.empty() && host.size() <= MaxHostChars &&
           host.find_first_not_of(allowed) == std::string::npos && host.front() != '-';
}

// Length is deliberately not judged here: "caf" has the form of an id, and ParseIdPrefix then
// refuses it as too short.
bool IsIdPrefixLike(const std::string& value) {
    return !value.empty() && value.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// id receives the lower-cased value even when the result is false. The upper limit of 64 is the
// length of a whole SHA-256 in hex, 32 bytes of two digits each.
bool ParseIdPrefix(const std::string& value, std::string& id) {
    id = Lower(value);
    return id.size() >= IdPrefixMin && id.size() <= 64 &&
           id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string ComputerNameProblem(const std::string& name) {
    // The test for an empty name must come first, as front() and back() need at least one
    // character.
    if (name.empty() || name.front() == ' ' || name.back() == ' ') {
        return "Malformed name: give this computer a name without blanks around it.";
    }
    // What a terminal would show escaped (control bytes, line breaks, bidi
    // controls, bytes that are not UTF-8) is no name for other screens.
    if (TerminalText(name, ComputerNameChars) != name || name.size() > ComputerNameBytes) {
        return "Malformed name: one line of at most " + std::to_string(ComputerNameChars) +
               " characters, without control characters.";
    }
    return {};
}

// Each check looks at op itself and lets other commands fall through, so an op that no check
// names, be it "addpair" or an unknown word, gets the empty result.
std::string CommandValueProblem(const std::string& op, const std::string& value) {
    static const char* const flags[] = {"status", "devices", "pairs", "activity", "syncnow",
                                        "addphone"};
    for (const char* flag : flags) {
        if (op == flag && !value.empty()) return "Malformed value: /" + op + " takes none.";
    }
    const std::string lower = Lower(value);
    bool yes = false;
    std::string text;
    int port = 0;
    // The parse must run before text is looked at, as it fills text with the code. A bare "yes"
    // parses but is refused here; a bare "no" passes.
    if (op == "answer" && (!ParseAnswerValue(value, yes, text) || (yes && text.empty()))) {
        // A yes names the question it answers, so that it cannot answer
        // another one that took the place of a question closed meanwhile.
        return "Malformed value: /answer=yes:CODE (with the code the question shows) or "
               "/answer=no.";
    }
    if (op == "startatlogin" && lower != "on" && lower != "off") {
        return "Malformed value: /startatlogin=on or /startatlogin=off.";
    }
    // /update without a value passes, unlike /startatlogin, where an empty value is neither on nor
    // off.
    if (op == "update" && !lower.empty() && lower != "check" && lower != "install" &&
        lower != "later" && lower != "cancel") {
        return "Malformed value: /update=check, install, later or cancel.";
    }
    // Values of hex digits only are kept out of this check, because ParseHostPort would take "caf"
    // for a host. The next check finds it one digit short of an id. "caf:52611" has a colon, so it
    // is read as host and port.
    if (op == "addcomputer" && !value.empty() && !IsIdPrefixLike(value) &&
        !ParseHostPort(value, text, port)) {
        return "Malformed value: /addcomputer=ID (at least " + std::to_string(IdPrefixMin) +
               " hex digits of the id it lists) or /addcomputer=HOST[:PORT] (a name or address, "
               "and a port of 1 to 65535; 52611 when none is given).";
    }
    if (op == "addcomputer" && IsIdPrefixLike(value) && !ParseIdPrefix(value, text)) {
        return "Malformed value: /addcomputer=ID (at least " + std::to_string(IdPrefixMin) +
               " hex digits of the id it lists) or /addcomputer=HOST[:PORT].";
    }
    // ComputerNameProblem refuses an empty name, so it is not asked when /name comes without a
    // value.
    if (op == "name" && !value.empty()) return ComputerNameProblem(value);
    if ((op == "pause" || op == "resume") && value.empty()) {
        return "Malformed value: /" + op + "=PAIR, /" + op + "=DEVICE or /" + op + "=all.";
    }
    return {};
}

// The keys must match those ParseCommandRequest reads. testlink and yes are left out when they are
// not set, and the reader does not insist on them.
std::string CommandRequestText(const TCommandRequest& request) {
    TJson json = TJson::object();
    json["op"] = request.Op;
    json["value"] = request.Value;
    json["json"] = request.Json;
    if (!request.TestLink.empty()) json["testlink"] = request.TestLink;
    json["cwd"] = request.Cwd;
    if (request.Yes) json["yes"] = true;
    return JsonText(json);
}

// Only op is required, and it is not compared with CommandNames. The fields are filled before the
// last checks, so a request that gave false may be partly filled and must not be used.
bool ParseCommandRequest(const std::string& text, TCommandRequest& request) {
    const std::optional<TJson> json = JsonParse(text);
    if (!json || !json->is_object()) return false;
    request.Op = JsonStr(&*json, "op");
    request.Value = JsonStr(&*json, "value");
    request.Json = JsonBool(&*json, "json");
    request.TestLink = JsonStr(&*json, "testlink");
    request.Cwd = JsonStr(&*json, "cwd");
    request.Yes = JsonBool(&*json, "yes");
    for (const std::string* field :
         {&request.Op, &request.Value, &request.TestLink, &request.Cwd}) {
        // The limit counts the bytes of the decoded text: 8192 pass, 8193 make the whole request
        // fail.
        if (field->size() > MaxField) return false;
    }
    return !request.Op.empty();
}

// The key that is present tells the kind of line. Alive has no key and travels as an empty object.
std::string AnswerLineText(const TAnswerLine& line) {
    TJson json = TJson::object();
    switch (line.Kind) {
    case TAnswerLine::TKind::Out: json["out"] = line.Text; break;
    case TAnswerLine::TKind::Err: json["err"] = line.Text; break;
    case TAnswerLine::TKind::End: json["code"] = line.Code; break;
    case TAnswerLine::TKind::Alive: break;
    }
    return JsonText(json);
}

// The first key found in the order out, err, code decides the kind. An object with none of them
// keeps the default kind, Alive; only text that is not a JSON object gives nullopt.
std::optional<TAnswerLine> ParseAnswerLine(const std::string& text) {
    const std::optional<TJson> json = JsonParse(text);
    if (!json || !json->is_object()) return std::nullopt;
    TAnswerLine line;
    if (json->contains("out")) {
        line.Kind = TAnswerLine::TKind::Out;
        line.Text = JsonStr(&*json, "out");
    } else if (json->contains("err")) {
        line.Kind = TAnswerLine::TKind::Err;
        line.Text = JsonStr(&*json, "err");
    } else if (json->contains("code")) {
        line.Kind = TAnswerLine::TKind::End;
        // The value is clamped as a 64-bit number before it is narrowed to int, so a huge one
        // cannot wrap around: 300 becomes 255.
        line.Code = int(std::clamp<std::int64_t>(JsonInt(&*json, "code", CommandFailed), 0, 255));
    }
    return line;
}

// Tries the whole id, then the title, then the beginning of an id, each only if the one before
// found nothing. Stored ids are compared as they are, so they have to be in lower case. device is
// written only when the result is true.
bool FindDevice(const std::vector<TPhone>& devices, const std::string& text, TPhone& device,
                std::string& error) {
    if (text.empty()) {
        error = "Name a device: its name or the beginning of its id (/devices lists them).";
        return false;
    }
    const std::string wanted = Lower(text);
    std::vector<const TPhone*> found;
    for (const TPhone& d : devices) {
        if (d.id == wanted) {
            device = d;
            return true;
        }
    }
    // Titles are compared with their letter case. All matches are gathered, so two devices with
    // one title end in the error below instead of the first being taken. A device titled "cafe"
    // wins over another whose id begins with "cafe".
    for (const TPhone& d : devices) {
        if (PhoneTitle(d) == text) found.push_back(&d);
    }
    bool tooShort = false;
    if (found.empty()) {
        for (const TPhone& d : devices) {
            if (!d.id.starts_with(wanted)) continue;
            // A character or two names a device by chance, not by choice.
            if (wanted.size() < IdPrefixMin) {
                // A match that is too short is not used, only remembered, so that the error can
                // say how many characters are needed.
                tooShort = true;
            } else {
                found.push_back(&d);
            }
        }
    }
    if (found.size() == 1) {
        device = *found.front();
        return true;
    }
    if (found.empty()) {
        error = "No linked device is called \"" + text + "\"" +
                (tooShort ? ", and an id is named by at least " + std::to_string(IdPrefixMin) +
                                " of its characters"
                          : std::string(" or has an id that begins so")) +
                " (/devices lists them).";
        return false;
    }
    error = "\"" + text + "\" fits more than one device:";
    // Sixteen characters of each id are shown, so that devices with the same title can be told
    // apart and a longer beginning typed.
    for (const TPhone* d : found) error += " " + d->id.substr(0, 16) + " (" + PhoneTitle(*d) + ")";
    error += ". Give more of the id.";
    return false;
}

// "{3F2A91BC-..." gives "3F2A91BC", with its letter case kept. A shorter id is returned whole.
std::string ShortPairId(const std::string& id) {
    std::string bare = id;
    if (bare.starts_with("{")) bare.erase(0, 1);
    return bare.substr(0, 8);
}

// Ids are compared first, and the local folder only if no id fits. pair is written only when
// exactly one pair is left.
bool FindPair(const std::vector<TPair>& pairs, const std::string& text, TPair& pair,
              std::string& error) {
    if (text.empty()) {
        error = "Name a pair: the beginning of its id or its local folder (/pairs lists them).";
        return false;
    }
    const std::string wanted = Lower(text);
    // The brace is dropped on both sides, so "3f2a" and "{3f2a" find the same pair. "{" alone
    // leaves bare empty, and as every id begins with an empty text, the loop tests for that.
    const std::string bare = wanted.starts_with("{") ? wanted.substr(1) : wanted;
    std::vector<const TPair*> found;
    bool tooShort = false;
    for (const TPair& p : pairs) {
        const std::string id = Lower(p.id);
        const std::string idBare = id.starts_with("{") ? id.substr(1) : id;
        if (id == wanted) {
            found.push_back(&p);
        } else if (!bare.empty() && idBare.starts_with(bare)) {
            // "/removepair=3" must not remove whichever pair begins with 3.
            if (bare.size() < IdPrefixMin) {
                tooShort = true;
            } else {
                found.push_back(&p);
            }
        }
    }
    // Text without a slash is not tried as a folder: "photos" does not find "/home/me/photos".
    // Pairs that share a local folder are all found, and the last error lists their ids.
    if (found.empty() && text.find('/') != std::string::npos) {
        const std::string folder = Lower(NoTrailingSlash(text));
        for (const TPair& p : pairs) {
            if (Lower(NoTrailingSlash(p.local)) == folder) found.push_back(&p);
        }
    }
    if (found.size() == 1) {
        pair = *found.front();
        return true;
    }
    if (found.empty() && tooShort) {
        error = "\"" + text + "\" is too short to name a pair: give at least " +
                std::to_string(IdPrefixMin) +
                " characters of its id, or its local folder (/pairs lists them).";
        return false;
    }
    if (found.empty()) {
        error =
            "No folder pair has the id or the local folder \"" + text + "\" (/pairs lists them).";
        return false;
    }
    error = "\"" + text + "\" fits more than one pair:";
    for (const TPair* p : found) error += " " + ShortPairId(p->id) + " (" + p->local + ")";
    error += ". Give more of the id.";
    return false;
}

// The whole part of the time counts days and the fraction is the time of day: 0.75 of 1440 minutes
// is 1080, "18:00". floor keeps the fraction from being negative for times below zero.
std::string ClockText(TDateTime time) {
    const double fraction = time - std::floor(time);
    // Rounding can reach the full day: 0.9999 gives 1439.856 and so 1440, which the remainder
    // turns into "00:00" instead of "24:00".
    const long minutes = std::lround(fraction * 1440.0) % 1440;
    char text[8];
    std::snprintf(text, sizeof text, "%02ld:%02ld", minutes / 60, minutes % 60);
    return text;
}

// Counts the bytes that do not continue a UTF-8 character (those not of the form 10xxxxxx), so
// "né" has three bytes but counts two and gets two blanks at width 4. Longer text is returned
// uncut, which also keeps the unsigned width - chars from wrapping around.
std::string PadText(const std::string& text, std::size_t width) {
    std::size_t chars = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
    }
    return chars >= width ? text : text + std::string(width - chars, ' ');
}

} // namespace Ls
