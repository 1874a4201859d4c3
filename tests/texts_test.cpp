// Every text the player sees, letter for letter: a changed word or diacritic shows here once.
#include "base/texts.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/unicode.h"

TEST(Texts, EveryTextReadsExactlyAsThePlayerSeesIt) {
  const struct {
    TextId id;
    const char* text;  // UTF-8
  } table[] = {
      {TextId::Connecting, "Mă conectez la serverul de actualizări…"},
      {TextId::ConnectRetry, "Nu mă pot conecta la serverul de actualizări, reîncerc (%d/3)…"},
      {TextId::BusyRetry, "Serverul de actualizări e ocupat, reîncerc în %d s…"},
      {TextId::FinishingInterrupted, "Termin actualizarea întreruptă…"},
      {TextId::UpdatingLauncher, "Actualizez launcher-ul…"},
      {TextId::CheckingAll, "Verific toate fișierele (Repară)…"},
      {TextId::Checking, "Verific fișierele…"},
      {TextId::Downloading, "Descarc actualizarea…"},
      {TextId::ResumeIn, "Conexiunea s-a întrerupt, reiau descărcarea în %d s…"},
      {TextId::GameOpenWaiting, "Jocul e deschis: închide-l ca să termin actualizarea (aștept…)"},
      {TextId::Applying, "Aplic actualizarea…"},
      {TextId::UpToDateStatus, "Jocul este la zi (versiunea %hs). Apasă Joacă."},
      {TextId::ManifestTooLarge, "Manifestul de pe server e prea mare. Nu schimb nimic."},
      {TextId::ServerBusy, "Serverul de actualizări e ocupat. Încearcă mai târziu."},
      {TextId::NoManifestYet, "Serverul de actualizări nu are încă un manifest. Încearcă mai târziu."},
      {TextId::CannotConnect, "Nu mă pot conecta la serverul de actualizări. Verifică internetul și apasă Repară."},
      {TextId::SignatureInvalid, "Manifestul de pe server nu are o semnătură validă. Nu schimb nimic."},
      {TextId::ManifestInvalid, "Manifestul de pe server e invalid (%ls). Nu schimb nimic."},
      {TextId::OlderVersion, "Serverul a trimis o versiune mai veche (secvența %llu, instalată %llu). Nu schimb nimic."},
      {TextId::DiskSpaceShort, "Spațiu insuficient pe disc: trebuie %ls, sunt liberi %ls."},
      {TextId::FileMissingOnServer, "Un fișier al actualizării lipsește de pe server (%hs). Încearcă mai târziu."},
      {TextId::ConnectionBroken, "Conexiunea cu serverul de actualizări s-a întrerupt. Verifică internetul și apasă Repară."},
      {TextId::ServerSendsNothing, "Serverul de actualizări nu trimite fișierele. Încearcă mai târziu."},
      {TextId::CannotReadDownloads, "Nu pot citi fișierele descărcate."},
      {TextId::CorruptTwice, "Un fișier descărcat e corupt de două ori la rând. Nu am aplicat nimic; încearcă mai târziu."},
      {TextId::DownloadFolderWrite, "Nu pot scrie pe disc în folderul jocului (plin sau protejat)."},
      {TextId::GameFolderWrite, "Nu pot scrie pe disc în folderul jocului."},
      {TextId::CannotReplaceFile, "Nu pot înlocui %hs (folosit de alt program?). Închide jocul și apasă Repară."},
      {TextId::InstalledStateWrite, "Nu pot scrie starea instalării."},
      {TextId::GameStaysOpen, "Închide jocul înainte de actualizare."},
      {TextId::CannotReplaceLauncher, "Nu pot înlocui launcher-ul."},
      {TextId::NewLauncherDoesNotStart, "Launcher-ul nou nu pornește (eroare %lu). Pornește-l din nou."},
      {TextId::CannotStartRun, "Nu pot porni actualizarea (eroare %lu). Apasă Repară."},
      {TextId::PlayInstalledHint, " Poți juca versiunea instalată."},
      {TextId::LauncherFolderNotWritable, "Nu pot scrie în folderul launcher-ului. Mută VRN_Launcher.exe într-un folder al tău (de ex. C:\\Jocuri\\VRN) și pornește-l de acolo."},
      {TextId::AlreadyRunning, "Un launcher rulează deja din folderul %ls."},
      {TextId::StartingGame, "Pornesc jocul…"},
      {TextId::InstallingRuntime, "Instalez Microsoft Visual C++ (o singură dată; acceptă fereastra Windows)…"},
      {TextId::RuntimeNeeded, "Jocul are nevoie de Microsoft Visual C++. Apasă din nou Joacă și acceptă instalarea."},
      {TextId::RuntimeInstallFailed, "Instalarea Microsoft Visual C++ a eșuat (cod %lu)."},
      {TextId::CannotStartGame, "Nu pot porni jocul (eroare %lu). Apasă Repară."},
      {TextId::WhereToInstall, "Unde instalez jocul?"},
      {TextId::AlreadyInstalledIn, "Jocul este deja instalat în:"},
      {TextId::DesktopShortcut, "Scurtătură pe Desktop"},
      {TextId::PressOpen, "Apasă Deschide: launcher-ul de acolo aduce jocul la zi."},
      {TextId::Sizes, "Descărcare %ls  ·  pe disc %ls"},
      {TextId::FreeOnDrive, "  ·  liber pe %ls %ls"},
      {TextId::SizesUnknown, "Nu pot afla acum mărimea jocului (internetul?). Poți instala oricum."},
      {TextId::SizesPending, "Aflu mărimea jocului…"},
      {TextId::DownloadedFileHint, "După instalare, fișierul descărcat se poate șterge."},
      {TextId::ChooseFolderTitle, "Alege folderul jocului"},
      {TextId::ThereLauncherDoesNotStart, "Launcher-ul de acolo nu pornește (eroare %lu)."},
      {TextId::CannotWriteFolder, "Nu pot scrie în acest folder. Alege altul cu Schimbă…"},
      {TextId::InstallSpaceShort, "Spațiu insuficient: trebuie %ls, sunt liberi %ls. Alege alt folder."},
      {TextId::CannotCopyLauncher, "Nu pot copia launcher-ul în folderul ales (eroare %lu)."},
      {TextId::CopiedLauncherDoesNotStart, "Launcher-ul nu pornește din folderul ales (eroare %lu)."},
      {TextId::PlayLabel, "Joacă"},
      {TextId::RepairLabel, "Repară"},
      {TextId::SiteLabel, "Site"},
      {TextId::ExitLabel, "Ieșire"},
      {TextId::ChangeLabel, "Schimbă…"},
      {TextId::InstallLabel, "Instalează"},
      {TextId::OpenLabel, "Deschide"},
      {TextId::GameVersion, "Versiunea jocului %ls  ·  "},
      {TextId::LauncherRevision, "launcher r%d"},
  };
  ASSERT_EQ(std::size(table), static_cast<size_t>(TextId::Count)) << "a text without its row here";
  std::set<std::string> seen;
  for (const auto& row : table) {
    EXPECT_EQ(ToUtf8(Text(row.id)), row.text) << static_cast<int>(row.id);
    EXPECT_TRUE(seen.insert(row.text).second) << "spelled twice: " << row.text;
  }
}
