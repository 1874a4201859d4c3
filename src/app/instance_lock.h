#pragma once
// The single-instance lock: one launcher at a time per launcher folder, per user.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/process.h"

// The single-instance lock's name for a launcher folder: "Local\\VRN_Launcher_" followed by the
// first 16 hex digits of the SHA-256 of the folder, lower-cased and in UTF-8.
std::wstring InstanceLockName(const std::wstring& launcher_dir);

// Where the single-instance lock file may live where locks are files, best first: the per-user
// runtime folder, the per-user state folder (created when missing), the temporary folder.
// Folders the system does not know are left out.
std::vector<std::wstring> InstanceLockFolders();

// Takes the single-instance lock in the first of `folders` where it can be made, trying again
// every 100 ms for up to `wait_ms` while another launcher holds it. Failed when it cannot be
// made in any of them (LastError from the last one): no reason to wait, nor to stop.
LockResult TakeInstanceLock(const std::wstring& name, const std::vector<std::wstring>& folders, uint32_t wait_ms);
