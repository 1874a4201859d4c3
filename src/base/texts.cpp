#include "base/texts.h"

namespace {
// In the order of TextId.
const wchar_t* const Texts[] = {
    // The status line of an update run
    L"M\u0103 conectez la serverul de actualiz\u0103ri\u2026",
    L"Nu m\u0103 pot conecta la serverul de actualiz\u0103ri, re\u00eencerc (%d/3)\u2026",
    L"Serverul de actualiz\u0103ri e ocupat, re\u00eencerc \u00een %d s\u2026",
    L"Termin actualizarea \u00eentrerupt\u0103\u2026",
    L"Actualizez launcher-ul\u2026",
    L"Verific toate fi\u0219ierele (Repar\u0103)\u2026",
    L"Verific fi\u0219ierele\u2026",
    L"Descarc actualizarea\u2026",
    L"Conexiunea s-a \u00eentrerupt, reiau desc\u0103rcarea \u00een %d s\u2026",
    L"Jocul e deschis: \u00eenchide-l ca s\u0103 termin actualizarea (a\u0219tept\u2026)",
    L"Aplic actualizarea\u2026",
    L"Jocul este la zi (versiunea %hs). Apas\u0103 Joac\u0103.",
    // The errors of an update run
    L"Manifestul de pe server e prea mare. Nu schimb nimic.",
    L"Serverul de actualiz\u0103ri e ocupat. \u00cencearc\u0103 mai t\u00e2rziu.",
    L"Serverul de actualiz\u0103ri nu are \u00eenc\u0103 un manifest. \u00cencearc\u0103 mai t\u00e2rziu.",
    L"Nu m\u0103 pot conecta la serverul de actualiz\u0103ri. Verific\u0103 internetul \u0219i apas\u0103 "
    L"Repar\u0103.",
    L"Manifestul de pe server nu are o semn\u0103tur\u0103 valid\u0103. Nu schimb nimic.",
    L"Manifestul de pe server e invalid (%ls). Nu schimb nimic.",
    L"Serverul a trimis o versiune mai veche (secven\u021ba %llu, instalat\u0103 %llu). Nu schimb nimic.",
    L"Spa\u021biu insuficient pe disc: trebuie %ls, sunt liberi %ls.",
    L"Un fi\u0219ier al actualiz\u0103rii lipse\u0219te de pe server (%hs). \u00cencearc\u0103 mai "
    L"t\u00e2rziu.",
    L"Conexiunea cu serverul de actualiz\u0103ri s-a \u00eentrerupt. Verific\u0103 internetul \u0219i "
    L"apas\u0103 Repar\u0103.",
    L"Serverul de actualiz\u0103ri nu trimite fi\u0219ierele. \u00cencearc\u0103 mai t\u00e2rziu.",
    L"Nu pot citi fi\u0219ierele desc\u0103rcate.",
    L"Un fi\u0219ier desc\u0103rcat e corupt de dou\u0103 ori la r\u00e2nd. Nu am aplicat nimic; "
    L"\u00eencearc\u0103 mai t\u00e2rziu.",
    L"Nu pot scrie pe disc \u00een folderul jocului (plin sau protejat).",
    L"Nu pot scrie pe disc \u00een folderul jocului.",
    L"Nu pot \u00eenlocui %hs (folosit de alt program?). \u00cenchide jocul \u0219i apas\u0103 Repar\u0103.",
    L"Nu pot scrie starea instal\u0103rii.",
    L"\u00cenchide jocul \u00eenainte de actualizare.",
    L"Nu pot \u00eenlocui launcher-ul.",
    L"Launcher-ul nou nu porne\u0219te (eroare %lu). Porne\u0219te-l din nou.",
    L"Nu pot porni actualizarea (eroare %lu). Apas\u0103 Repar\u0103.",
    L" Po\u021bi juca versiunea instalat\u0103.",
    L"Nu pot scrie \u00een folderul launcher-ului. Mut\u0103 VRN_Launcher.exe \u00eentr-un folder al "
    L"t\u0103u (de ex. C:\\Jocuri\\VRN) \u0219i porne\u0219te-l de acolo.",
    L"Un launcher ruleaz\u0103 deja din folderul %ls.",
    // Play
    L"Pornesc jocul\u2026",
    L"Instalez Microsoft Visual C++ (o singur\u0103 dat\u0103; accept\u0103 fereastra Windows)\u2026",
    L"Jocul are nevoie de Microsoft Visual C++. Apas\u0103 din nou Joac\u0103 \u0219i accept\u0103 "
    L"instalarea.",
    L"Instalarea Microsoft Visual C++ a e\u0219uat (cod %lu).",
    L"Nu pot porni jocul (eroare %lu). Apas\u0103 Repar\u0103.",
    // The install screen
    L"Unde instalez jocul?",
    L"Jocul este deja instalat \u00een:",
    L"Scurt\u0103tur\u0103 pe Desktop",
    L"Apas\u0103 Deschide: launcher-ul de acolo aduce jocul la zi.",
    L"Desc\u0103rcare %ls  \u00b7  pe disc %ls",
    L"  \u00b7  liber pe %ls %ls",
    L"Nu pot afla acum m\u0103rimea jocului (internetul?). Po\u021bi instala oricum.",
    L"Aflu m\u0103rimea jocului\u2026",
    L"Dup\u0103 instalare, fi\u0219ierul desc\u0103rcat se poate \u0219terge.",
    L"Alege folderul jocului",
    L"Launcher-ul de acolo nu porne\u0219te (eroare %lu).",
    L"Nu pot scrie \u00een acest folder. Alege altul cu Schimb\u0103\u2026",
    L"Spa\u021biu insuficient: trebuie %ls, sunt liberi %ls. Alege alt folder.",
    L"Nu pot copia launcher-ul \u00een folderul ales (eroare %lu).",
    L"Launcher-ul nu porne\u0219te din folderul ales (eroare %lu).",
    // The buttons and the version line
    L"Joac\u0103",
    L"Repar\u0103",
    L"Site",
    L"Ie\u0219ire",
    L"Schimb\u0103\u2026",
    L"Instaleaz\u0103",
    L"Deschide",
    L"Versiunea jocului %ls  \u00b7  ",
    L"launcher r%d",
};
static_assert(sizeof Texts / sizeof Texts[0] == static_cast<int>(TextId::Count), "one text per id");
}  // namespace

const wchar_t* Text(TextId id) { return Texts[static_cast<int>(id)]; }
