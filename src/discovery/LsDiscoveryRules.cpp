// The pure rules of discovery: service type names, merging browse answers,
// addresses and text records.

#include <algorithm>
#include <cstdio>

#include "core/LsText.h"
#include "discovery/LsDiscoveryInternal.h"

namespace Ls::Discovery {
namespace {

std::vector<std::string_view> Labels(std::string_view name) {
    std::vector<std::string_view> labels;
    while (!name.empty()) {
        std::size_t dot = name.find('.');
        labels.push_back(name.substr(0, dot));
        name = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    }
    return labels;
}

std::string Join(const std::vector<std::string_view>& labels, std::size_t from, std::size_t to) {
    std::string joined;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) joined += '.';
        joined += labels[i];
    }
    return joined;
}

} // namespace

std::optional<TServiceType> SplitServiceType(std::string_view serviceType) {
    if (!serviceType.empty() && serviceType.back() == '.') serviceType.remove_suffix(1);
    std::vector<std::string_view> labels = Labels(serviceType);
    if (labels.size() < 2) return std::nullopt;
    std::string transport = LowerAscii(labels[1]);
    bool validService = labels[0].size() > 1 && labels[0].size() <= DiscoveryConst::MaxLabelBytes &&
                        labels[0].front() == '_';
    if (!validService || (transport != "_tcp" && transport != "_udp")) return std::nullopt;
    for (std::string_view label : labels) {
        if (label.empty()) return std::nullopt;
    }
    TServiceType split{Join(labels, 0, 2), Join(labels, 2, labels.size())};
    if (split.domain.empty()) split.domain = DiscoveryConst::DefaultDomain;
    return split;
}

std::string BrowseSuffix(std::string_view serviceType) { return "." + LowerAscii(serviceType); }

bool AddBrowsed(std::vector<TBrowsed>& list, TBrowsed seen, TSighting where,
                std::string_view suffix) {
    if (LowerAscii(seen.fullName).find(suffix) == std::string::npos) return false;
    for (TBrowsed& known : list) {
        if (known.fullName == seen.fullName) {
            if (std::find(known.seenOn.begin(), known.seenOn.end(), where) == known.seenOn.end()) {
                known.seenOn.push_back(where);
            }
            return false;
        }
    }
    seen.seenOn = {where};
    list.push_back(std::move(seen));
    return true;
}

void RemoveBrowsed(std::vector<TBrowsed>& list, std::string_view fullName, TSighting where) {
    for (auto known = list.begin(); known != list.end(); ++known) {
        if (known->fullName != fullName) continue;
        std::erase(known->seenOn, where);
        if (known->seenOn.empty()) list.erase(known);
        return;
    }
}

std::string FormatIPv4(std::uint32_t networkOrder) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&networkOrder);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}

std::map<std::string, std::string>
TxtMap(const std::vector<std::pair<std::string, std::optional<std::string>>>& entries) {
    std::map<std::string, std::string> txt;
    // An entry without a key ("=x") means nothing in DNS-SD and is skipped.
    for (const auto& [key, value] : entries) {
        if (!key.empty()) txt[key] = value.value_or(std::string());
    }
    return txt;
}

bool TxtValid(const std::map<std::string, std::string>& txt) {
    for (const auto& [key, value] : txt) {
        if (key.empty() || key.find('=') != std::string::npos) return false;
        if (key.size() + 1 + value.size() > DiscoveryConst::MaxTxtEntryBytes) return false;
    }
    return true;
}

} // namespace Ls::Discovery
