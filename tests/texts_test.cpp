// Every text the player sees, letter for letter: a changed word or diacritic shows here once.
#include "base/texts.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/unicode.h"

TEST(Texts, EveryTextReadsExactlyAsThePlayerSeesIt) {
  // A row's id is also spelled as a name: the one the scripts look its text up by (TextName).
#define ROW(id, text) {TextId::id, #id, text}
  const struct {
    TextId id;
    const char* name;
    const char* text;  // UTF-8
  } table[] = {
      ROW(Connecting, "Mă conectez la serverul de actualizări…"),
      ROW(ConnectRetry, "Nu mă pot conecta la serverul de actualizări, reîncerc (%d/3)…"),
      ROW(BusyRetry, "Serverul de actualizări e ocupat, reîncerc în %d s…"),
      ROW(FinishingInterrupted, "Termin actualizarea întreruptă…"),
      ROW(UpdatingLauncher, "Actualizez launcher-ul…"),
      ROW(CheckingAll, "Verific toate fișierele (Repară)…"),
      ROW(Checking, "Verific fișierele…"),
      ROW(Downloading, "Descarc actualizarea…"),
      ROW(ResumeIn, "Conexiunea s-a întrerupt, reiau descărcarea în %d s…"),
      ROW(GameOpenWaiting, "Jocul e deschis: închide-l ca să termin actualizarea (aștept…)"),
      ROW(Applying, "Aplic actualizarea…"),
      ROW(UpToDateStatus, "Jocul este la zi (versiunea %hs). Apasă Joacă."),
      ROW(ManifestTooLarge, "Manifestul de pe server e prea mare. Nu schimb nimic."),
      ROW(ServerBusy, "Serverul de actualizări e ocupat. Încearcă mai târziu."),
      ROW(NoManifestYet, "Serverul de actualizări nu are încă un manifest. Încearcă mai târziu."),
      ROW(CannotConnect, "Nu mă pot conecta la serverul de actualizări. Verifică internetul și apasă Repară."),
      ROW(SignatureInvalid, "Manifestul de pe server nu are o semnătură validă. Nu schimb nimic."),
      ROW(ManifestInvalid, "Manifestul de pe server e invalid (%ls). Nu schimb nimic."),
      ROW(OlderVersion, "Serverul a trimis o versiune mai veche (secvența %llu, instalată %llu). Nu schimb nimic."),
      ROW(DiskSpaceShort, "Spațiu insuficient pe disc: trebuie %ls, sunt liberi %ls."),
      ROW(FileMissingOnServer, "Un fișier al actualizării lipsește de pe server (%hs). Încearcă mai târziu."),
      ROW(ConnectionBroken, "Conexiunea cu serverul de actualizări s-a întrerupt. Verifică internetul și apasă Repară."),
      ROW(ServerSendsNothing, "Serverul de actualizări nu trimite fișierele. Încearcă mai târziu."),
      ROW(CannotReadDownloads, "Nu pot citi fișierele descărcate."),
      ROW(CorruptTwice, "Un fișier descărcat e corupt de două ori la rând. Nu am aplicat nimic; încearcă mai târziu."),
      ROW(DownloadFolderWrite, "Nu pot scrie pe disc în folderul jocului (plin sau protejat)."),
      ROW(GameFolderWrite, "Nu pot scrie pe disc în folderul jocului."),
      ROW(CannotReplaceFile, "Nu pot înlocui %hs (folosit de alt program?). Închide jocul și apasă Repară."),
      ROW(InstalledStateWrite, "Nu pot scrie starea instalării."),
      ROW(GameStaysOpen, "Închide jocul înainte de actualizare."),
      ROW(CannotReplaceLauncher, "Nu pot înlocui launcher-ul."),
      ROW(NewLauncherDoesNotStart, "Launcher-ul nou nu pornește (eroare %lu). Pornește-l din nou."),
      ROW(CannotStartRun, "Nu pot porni actualizarea (eroare %lu). Apasă Repară."),
      ROW(PlayInstalledHint, " Poți juca versiunea instalată."),
      ROW(LauncherFolderNotWritable, "Nu pot scrie în folderul launcher-ului. Mută VRN_Launcher.exe într-un folder al tău (de ex. C:\\Jocuri\\VRN) și pornește-l de acolo."),
      ROW(AlreadyRunning, "Un launcher rulează deja din folderul %ls."),
      ROW(StartingGame, "Pornesc jocul…"),
      ROW(InstallingRuntime, "Instalez Microsoft Visual C++ (o singură dată; acceptă fereastra Windows)…"),
      ROW(RuntimeNeeded, "Jocul are nevoie de Microsoft Visual C++. Apasă din nou Joacă și acceptă instalarea."),
      ROW(RuntimeInstallFailed, "Instalarea Microsoft Visual C++ a eșuat (cod %lu)."),
      ROW(CannotStartGame, "Nu pot porni jocul (eroare %lu). Apasă Repară."),
      ROW(WhereToInstall, "Unde instalez jocul?"),
      ROW(AlreadyInstalledIn, "Jocul este deja instalat în:"),
      ROW(DesktopShortcut, "Scurtătură pe Desktop"),
      ROW(PressOpen, "Apasă Deschide: launcher-ul de acolo aduce jocul la zi."),
      ROW(Sizes, "Descărcare %ls  ·  pe disc %ls"),
      ROW(FreeOnDrive, "  ·  liber pe %ls %ls"),
      ROW(SizesUnknown, "Nu pot afla acum mărimea jocului (internetul?). Poți instala oricum."),
      ROW(SizesPending, "Aflu mărimea jocului…"),
      ROW(DownloadedFileHint, "După instalare, fișierul descărcat se poate șterge."),
      ROW(ChooseFolderTitle, "Alege folderul jocului"),
      ROW(ThereLauncherDoesNotStart, "Launcher-ul de acolo nu pornește (eroare %lu)."),
      ROW(CannotWriteFolder, "Nu pot scrie în acest folder. Alege altul cu Schimbă…"),
      ROW(InstallSpaceShort, "Spațiu insuficient: trebuie %ls, sunt liberi %ls. Alege alt folder."),
      ROW(CannotCopyLauncher, "Nu pot copia launcher-ul în folderul ales (eroare %lu)."),
      ROW(CopiedLauncherDoesNotStart, "Launcher-ul nu pornește din folderul ales (eroare %lu)."),
      ROW(PlayLabel, "Joacă"),
      ROW(RepairLabel, "Repară"),
      ROW(SiteLabel, "Site"),
      ROW(ExitLabel, "Ieșire"),
      ROW(ChangeLabel, "Schimbă…"),
      ROW(InstallLabel, "Instalează"),
      ROW(OpenLabel, "Deschide"),
      ROW(GameVersion, "Versiunea jocului %ls  ·  "),
      ROW(LauncherRevision, "launcher r%d"),
  };
#undef ROW
  ASSERT_EQ(std::size(table), static_cast<size_t>(TextId::Count)) << "a text without its row here";
  std::set<std::string> seen;
  for (const auto& row : table) {
    EXPECT_EQ(ToUtf8(Text(row.id)), row.text) << row.name;
    EXPECT_STREQ(TextName(row.id), row.name);
    EXPECT_TRUE(seen.insert(row.text).second) << "spelled twice: " << row.text;
  }
}

// The scripts find a text by its name alone: a name given twice, or an id without a text, would
// hand them the wrong text or none.
TEST(Texts, EveryIdHasItsOwnNameAndAText) {
  std::set<std::string> names;
  for (int i = 0; i < static_cast<int>(TextId::Count); ++i) {
    const auto id = static_cast<TextId>(i);
    ASSERT_NE(TextName(id), nullptr) << i;
    EXPECT_TRUE(names.insert(TextName(id)).second) << "named twice: " << TextName(id);
    ASSERT_NE(Text(id), nullptr) << TextName(id);
    EXPECT_NE(Text(id)[0], L'\0') << TextName(id);
  }
}
