#include "base/texts.h"

namespace {
struct TextRow {
  const char* name;  // the id's own name, for the tools that look texts up
  const wchar_t* text;
};
// In the order of TextId, each row named after its id.
const TextRow Texts[] = {
    // The status line of an update run
    {"Connecting", L"M\u0103 conectez la serverul de actualiz\u0103ri\u2026"},
    {"ConnectRetry", L"Nu m\u0103 pot conecta la serverul de actualiz\u0103ri, re\u00eencerc (%d/3)\u2026"},
    {"BusyRetry", L"Serverul de actualiz\u0103ri e ocupat, re\u00eencerc \u00een %d s\u2026"},
    {"FinishingInterrupted", L"Termin actualizarea \u00eentrerupt\u0103\u2026"},
    {"UpdatingLauncher", L"Actualizez launcher-ul\u2026"},
    {"CheckingAll", L"Verific toate fi\u0219ierele (Repar\u0103)\u2026"},
    {"Checking", L"Verific fi\u0219ierele\u2026"},
    {"Downloading", L"Descarc actualizarea\u2026"},
    {"ResumeIn", L"Conexiunea s-a \u00eentrerupt, reiau desc\u0103rcarea \u00een %d s\u2026"},
    {"GameOpenWaiting", L"Jocul e deschis: \u00eenchide-l ca s\u0103 termin actualizarea (a\u0219tept\u2026)"},
    {"Applying", L"Aplic actualizarea\u2026"},
    {"UpToDateStatus", L"Jocul este la zi (versiunea %hs). Apas\u0103 Joac\u0103."},
    // The errors of an update run
    {"ManifestTooLarge", L"Manifestul de pe server e prea mare. Nu schimb nimic."},
    {"ServerBusy", L"Serverul de actualiz\u0103ri e ocupat. \u00cencearc\u0103 mai t\u00e2rziu."},
    {"NoManifestYet",
     L"Serverul de actualiz\u0103ri nu are \u00eenc\u0103 un manifest. \u00cencearc\u0103 mai t\u00e2rziu."},
    {"CannotConnect",
     L"Nu m\u0103 pot conecta la serverul de actualiz\u0103ri. Verific\u0103 internetul \u0219i apas\u0103 "
     L"Repar\u0103."},
    {"SignatureInvalid", L"Manifestul de pe server nu are o semn\u0103tur\u0103 valid\u0103. Nu schimb nimic."},
    {"ManifestInvalid", L"Manifestul de pe server e invalid (%ls). Nu schimb nimic."},
    {"OlderVersion",
     L"Serverul a trimis o versiune mai veche (secven\u021ba %llu, instalat\u0103 %llu). Nu schimb nimic."},
    {"DiskSpaceShort", L"Spa\u021biu insuficient pe disc: trebuie %ls, sunt liberi %ls."},
    {"FileMissingOnServer",
     L"Un fi\u0219ier al actualiz\u0103rii lipse\u0219te de pe server (%hs). \u00cencearc\u0103 mai "
     L"t\u00e2rziu."},
    {"ConnectionBroken",
     L"Conexiunea cu serverul de actualiz\u0103ri s-a \u00eentrerupt. Verific\u0103 internetul \u0219i "
     L"apas\u0103 Repar\u0103."},
    {"ServerSendsNothing",
     L"Serverul de actualiz\u0103ri nu trimite fi\u0219ierele. \u00cencearc\u0103 mai t\u00e2rziu."},
    {"CannotReadDownloads", L"Nu pot citi fi\u0219ierele desc\u0103rcate."},
    {"CorruptTwice",
     L"Un fi\u0219ier desc\u0103rcat e corupt de dou\u0103 ori la r\u00e2nd. Nu am aplicat nimic; "
     L"\u00eencearc\u0103 mai t\u00e2rziu."},
    {"DownloadFolderWrite", L"Nu pot scrie pe disc \u00een folderul jocului (plin sau protejat)."},
    {"GameFolderWrite", L"Nu pot scrie pe disc \u00een folderul jocului."},
    {"CannotReplaceFile",
     L"Nu pot \u00eenlocui %hs (folosit de alt program?). \u00cenchide jocul \u0219i apas\u0103 Repar\u0103."},
    {"InstalledStateWrite", L"Nu pot scrie starea instal\u0103rii."},
    {"GameStaysOpen", L"\u00cenchide jocul \u00eenainte de actualizare."},
    {"CannotReplaceLauncher", L"Nu pot \u00eenlocui launcher-ul."},
    {"NewLauncherDoesNotStart", L"Launcher-ul nou nu porne\u0219te (eroare %lu). Porne\u0219te-l din nou."},
    {"CannotStartRun", L"Nu pot porni actualizarea (eroare %lu). Apas\u0103 Repar\u0103."},
    {"PlayInstalledHint", L" Po\u021bi juca versiunea instalat\u0103."},
    {"LauncherFolderNotWritable",
     L"Nu pot scrie \u00een folderul launcher-ului. Mut\u0103 VRN_Launcher.exe \u00eentr-un folder al "
     L"t\u0103u (de ex. C:\\Jocuri\\VRN) \u0219i porne\u0219te-l de acolo."},
    {"AlreadyRunning", L"Un launcher ruleaz\u0103 deja din folderul %ls."},
    // Play
    {"StartingGame", L"Pornesc jocul\u2026"},
    {"InstallingRuntime",
     L"Instalez Microsoft Visual C++ (o singur\u0103 dat\u0103; accept\u0103 fereastra Windows)\u2026"},
    {"RuntimeNeeded",
     L"Jocul are nevoie de Microsoft Visual C++. Apas\u0103 din nou Joac\u0103 \u0219i accept\u0103 "
     L"instalarea."},
    {"RuntimeInstallFailed", L"Instalarea Microsoft Visual C++ a e\u0219uat (cod %lu)."},
    {"CannotStartGame", L"Nu pot porni jocul (eroare %lu). Apas\u0103 Repar\u0103."},
    // The install screen
    {"WhereToInstall", L"Unde instalez jocul?"},
    {"AlreadyInstalledIn", L"Jocul este deja instalat \u00een:"},
    {"DesktopShortcut", L"Scurt\u0103tur\u0103 pe Desktop"},
    {"PressOpen", L"Apas\u0103 Deschide: launcher-ul de acolo aduce jocul la zi."},
    {"Sizes", L"Desc\u0103rcare %ls  \u00b7  pe disc %ls"},
    {"FreeOnDrive", L"  \u00b7  liber pe %ls %ls"},
    {"SizesUnknown", L"Nu pot afla acum m\u0103rimea jocului (internetul?). Po\u021bi instala oricum."},
    {"SizesPending", L"Aflu m\u0103rimea jocului\u2026"},
    {"DownloadedFileHint", L"Dup\u0103 instalare, fi\u0219ierul desc\u0103rcat se poate \u0219terge."},
    {"ChooseFolderTitle", L"Alege folderul jocului"},
    {"ThereLauncherDoesNotStart", L"Launcher-ul de acolo nu porne\u0219te (eroare %lu)."},
    {"CannotWriteFolder", L"Nu pot scrie \u00een acest folder. Alege altul cu Schimb\u0103\u2026"},
    {"InstallSpaceShort", L"Spa\u021biu insuficient: trebuie %ls, sunt liberi %ls. Alege alt folder."},
    {"CannotCopyLauncher", L"Nu pot copia launcher-ul \u00een folderul ales (eroare %lu)."},
    {"CopiedLauncherDoesNotStart", L"Launcher-ul nu porne\u0219te din folderul ales (eroare %lu)."},
    // The buttons and the version line
    {"PlayLabel", L"Joac\u0103"},
    {"RepairLabel", L"Repar\u0103"},
    {"SiteLabel", L"Site"},
    {"ExitLabel", L"Ie\u0219ire"},
    {"ChangeLabel", L"Schimb\u0103\u2026"},
    {"InstallLabel", L"Instaleaz\u0103"},
    {"OpenLabel", L"Deschide"},
    {"GameVersion", L"Versiunea jocului %ls  \u00b7  "},
    {"LauncherRevision", L"launcher r%d"},
};
static_assert(sizeof Texts / sizeof Texts[0] == static_cast<int>(TextId::Count), "one text per id");
}  // namespace

const wchar_t* Text(TextId id) { return Texts[static_cast<int>(id)].text; }

const char* TextName(TextId id) { return Texts[static_cast<int>(id)].name; }
