// The log's formatter against the C library's wide printf for the same line.
#include <cwchar>

#include "base/format.h"
#include "bench.h"

void TextBench() {
  const std::wstring path = L"C:\\Jocuri\\VRN\\Joc\\Content\\Paks\\pakchunk0-WindowsNoEditor.pak";
  double ours = BestSeconds(5, 20000, [&] {
    std::wstring s = FormatText(L"%02u:%02u:%02u.%03u mutare esuata (%lu): %ls", 12u, 34u, 56u, 789u, 32u, path);
    Keep(s);
  });
  double libc = BestSeconds(5, 20000, [&] {
    wchar_t buf[2048];
    std::swprintf(buf, 2048, L"%02u:%02u:%02u.%03u mutare esuata (%lu): %ls", 12u, 34u, 56u, 789u, 32ul, path.c_str());
    std::wstring s(buf);
    Keep(s);
  });
  Report("FormatText log line", ours, "swprintf + wstring", libc);
  double size_text = BestSeconds(5, 20000, [&] {
    std::wstring s = SizeText(5905580032ull);
    Keep(s);
  });
  double size_libc = BestSeconds(5, 20000, [&] {
    wchar_t buf[64];
    std::swprintf(buf, 64, L"%.2f GB", 5905580032ull / 1073741824.0);
    std::wstring s(buf);
    Keep(s);
  });
  Report("SizeText", size_text, "swprintf %.2f + wstring", size_libc);
}
