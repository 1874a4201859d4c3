#pragma once
// Links made through the system itself, for the tests of what the launcher does when it meets
// one. Each maker checks afterwards, without following it, that a link really stands there: Wine 8's
// CreateSymbolicLinkW answers success and makes nothing.
#include <string>

// Makes `link` a symbolic link to the file `target`. False, with the reason in `why`, where the
// system cannot make one (Windows grants them only with a privilege or in developer mode) or
// claims one it did not make.
bool MakeFileLink(const std::wstring& target, const std::wstring& link, std::string& why);
// Makes `link` lead to the folder `target`: a symbolic link on Linux; on Windows a junction, which
// needs no privilege, else a folder symbolic link. False, with the reason, as MakeFileLink.
bool MakeFolderLink(const std::wstring& target, const std::wstring& link, std::string& why);

// Whether a name exists, and whether it is a link itself, as the system says without following it.
bool NameExists(const std::wstring& path);
bool IsLinkName(const std::wstring& path);
