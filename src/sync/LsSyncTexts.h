#pragma once
// The sentences a pair run shows, built from their fixed pieces. Kept apart
// from the engine so each text can be checked exactly.

#include <cstdint>
#include <string>

namespace Ls {

// "hh:nn" and "dd.mm hh-nn" of a time in ms since 1970, in local time.
[[nodiscard]] std::string ClockText(std::int64_t ms);
[[nodiscard]] std::string ConflictTimeText(std::int64_t ms);

[[nodiscard]] std::string Quoted(const std::string& text);

// Listing and checks.
[[nodiscard]] std::string NetworkDriveText(const std::string& local, const std::string& them);
[[nodiscard]] std::string LocalMissingText(const std::string& local, const std::string& them);
[[nodiscard]] std::string DeviceMissingStatus(const std::string& them);
[[nodiscard]] std::string DeviceMissingText(const std::string& them, const std::string& phonePath);
[[nodiscard]] std::string FollowedText(const std::string& them, const std::string& path);
[[nodiscard]] std::string BadNameText(const std::string& leaf);
[[nodiscard]] std::string BadValueText(const std::string& path, const std::string& them);
[[nodiscard]] std::string TypeClashText(const std::string& path);
[[nodiscard]] std::string CaseTwinText(const std::string& path, const std::string& other);
[[nodiscard]] std::string DeleteHoldText(std::int64_t deletions);
[[nodiscard]] std::string DeviceSpaceText(const std::string& them, std::int64_t needed,
                                          std::int64_t free);
[[nodiscard]] std::string LocalSpaceText(std::int64_t needed, std::int64_t free);

// Moves.
[[nodiscard]] std::string RenamedHereText(const std::string& them, const std::string& from,
                                          const std::string& to);
[[nodiscard]] std::string RenamedThereText(const std::string& them, const std::string& from,
                                           const std::string& to);

// Applying the plan.
[[nodiscard]] std::string DeviceMkdirFailedText(const std::string& path, const std::string& them,
                                                const std::string& error);
[[nodiscard]] std::string LocalMkdirFailedText(const std::string& path);
[[nodiscard]] std::string CopiedToText(const std::string& them, const std::string& path);
[[nodiscard]] std::string CopiedFromText(const std::string& them, const std::string& path);
[[nodiscard]] std::string KeepBothFailedText(const std::string& path, const std::string& error);
[[nodiscard]] std::string ConflictText(const std::string& path, const std::string& them,
                                       const std::string& conflictLeaf);
[[nodiscard]] std::string DeviceDeleteFailedText(const std::string& path, const std::string& them,
                                                 const std::string& error);
// Where a deletion on the device went; `bin` is the answer's "bin".
[[nodiscard]] std::string DeviceTrashPlace(bool isComputer, const std::string& model,
                                           const std::string& title, const std::string& bin);
[[nodiscard]] std::string LocalTrashPlace(bool network);
[[nodiscard]] std::string MovedToText(const std::string& place, const std::string& path);
[[nodiscard]] std::string LocalDeleteFailedText(const std::string& path, const std::string& place);
[[nodiscard]] std::string BaseNotSavedText(const std::string& error);
[[nodiscard]] std::string HeldStatus(std::int64_t pending);
[[nodiscard]] std::string SyncedStatus(bool warnings, std::int64_t nowMs);
inline constexpr const char* ConnectionLostStatus = "Connection lost";
inline constexpr const char* NetworkDriveStatus = "Network drive unavailable";
inline constexpr const char* LocalMissingStatus = "Folder on this computer not found";

// Copying.
[[nodiscard]] std::string UploadFailedText(const std::string& error, const std::string& path,
                                           const std::string& them);
[[nodiscard]] std::string DownloadFailedText(const std::string& path, const std::string& them,
                                             const std::string& error);
[[nodiscard]] std::string ChangedThereText(const std::string& path, const std::string& them);
[[nodiscard]] std::string TargetLockedText(const std::string& target);
[[nodiscard]] std::string ChangedHereText(const std::string& target);

} // namespace Ls
