/*
 * Turns region codes into French display names and flag emoji. Names come from one constant table
 * whose order the compiler checks, because the lookup is a binary search over it. Flags do not use
 * the table: they are computed from the two characters alone, so a code the table lacks still
 * yields a pair of symbols. The optional overloads map an absent value to an empty string and hand
 * the rest to the plain ones. Nothing here changes at run time.
 */
#include "base/countries.h"

#include <algorithm>
#include <iterator>

namespace {

// French short names of the CLDR region list; apostrophes are typographic (U+2019).
constexpr CountryEntry kCountries[] = {
    {u"AC", u"Île de l’Ascension"},
    {u"AD", u"Andorre"},
    {u"AE", u"Émirats arabes unis"},
    {u"AF", u"Afghanistan"},
    {u"AG", u"Antigua-et-Barbuda"},
    {u"AI", u"Anguilla"},
    {u"AL", u"Albanie"},
    {u"AM", u"Arménie"},
    {u"AO", u"Angola"},
    {u"AQ", u"Antarctique"},
    {u"AR", u"Argentine"},
    {u"AS", u"Samoa américaines"},
    {u"AT", u"Autriche"},
    {u"AU", u"Australie"},
    {u"AW", u"Aruba"},
    {u"AX", u"Îles Åland"},
    {u"AZ", u"Azerbaïdjan"},
    {u"BA", u"Bosnie-Herzégovine"},
    {u"BB", u"Barbade"},
    {u"BD", u"Bangladesh"},
    {u"BE", u"Belgique"},
    {u"BF", u"Burkina Faso"},
    {u"BG", u"Bulgarie"},
    {u"BH", u"Bahreïn"},
    {u"BI", u"Burundi"},
    {u"BJ", u"Bénin"},
    {u"BL", u"Saint-Barthélemy"},
    {u"BM", u"Bermudes"},
    {u"BN", u"Brunei"},
    {u"BO", u"Bolivie"},
    {u"BQ", u"Pays-Bas caribéens"},
    {u"BR", u"Brésil"},
    {u"BS", u"Bahamas"},
    {u"BT", u"Bhoutan"},
    {u"BV", u"Île Bouvet"},
    {u"BW", u"Botswana"},
    {u"BY", u"Biélorussie"},
    {u"BZ", u"Belize"},
    {u"CA", u"Canada"},
    {u"CC", u"Îles Cocos"},
    {u"CD", u"Congo-Kinshasa"},
    {u"CF", u"République centrafricaine"},
    {u"CG", u"Congo-Brazzaville"},
    {u"CH", u"Suisse"},
    {u"CI", u"Côte d’Ivoire"},
    {u"CK", u"Îles Cook"},
    {u"CL", u"Chili"},
    {u"CM", u"Cameroun"},
    {u"CN", u"Chine"},
    {u"CO", u"Colombie"},
    {u"CP", u"Île Clipperton"},
    {u"CQ", u"Sercq"},
    {u"CR", u"Costa Rica"},
    {u"CU", u"Cuba"},
    {u"CV", u"Cap-Vert"},
    {u"CW", u"Curaçao"},
    {u"CX", u"Île Christmas"},
    {u"CY", u"Chypre"},
    {u"CZ", u"Tchéquie"},
    {u"DE", u"Allemagne"},
    {u"DG", u"Diego Garcia"},
    {u"DJ", u"Djibouti"},
    {u"DK", u"Danemark"},
    {u"DM", u"Dominique"},
    {u"DO", u"République dominicaine"},
    {u"DZ", u"Algérie"},
    {u"EA", u"Ceuta et Melilla"},
    {u"EC", u"Équateur"},
    {u"EE", u"Estonie"},
    {u"EG", u"Égypte"},
    {u"EH", u"Sahara occidental"},
    {u"ER", u"Érythrée"},
    {u"ES", u"Espagne"},
    {u"ET", u"Éthiopie"},
    {u"EU", u"Union européenne"},
    {u"EZ", u"zone euro"},
    {u"FI", u"Finlande"},
    {u"FJ", u"Fidji"},
    {u"FK", u"Îles Malouines"},
    {u"FM", u"Micronésie"},
    {u"FO", u"Îles Féroé"},
    {u"FR", u"France"},
    {u"GA", u"Gabon"},
    {u"GB", u"Royaume-Uni"},
    {u"GD", u"Grenade"},
    {u"GE", u"Géorgie"},
    {u"GF", u"Guyane française"},
    {u"GG", u"Guernesey"},
    {u"GH", u"Ghana"},
    {u"GI", u"Gibraltar"},
    {u"GL", u"Groenland"},
    {u"GM", u"Gambie"},
    {u"GN", u"Guinée"},
    {u"GP", u"Guadeloupe"},
    {u"GQ", u"Guinée équatoriale"},
    {u"GR", u"Grèce"},
    {u"GS", u"Géorgie du Sud-et-les Îles Sandwich du Sud"},
    {u"GT", u"Guatemala"},
    {u"GU", u"Guam"},
    {u"GW", u"Guinée-Bissau"},
    {u"GY", u"Guyana"},
    {u"HK", u"Hong Kong"},
    {u"HM", u"Îles Heard-et-MacDonald"},
    {u"HN", u"Honduras"},
    {u"HR", u"Croatie"},
    {u"HT", u"Haïti"},
    {u"HU", u"Hongrie"},
    {u"IC", u"Îles Canaries"},
    {u"ID", u"Indonésie"},
    {u"IE", u"Irlande"},
    {u"IL", u"Israël"},
    {u"IM", u"Île de Man"},
    {u"IN", u"Inde"},
    {u"IO", u"Archipel des Chagos"},
    {u"IQ", u"Irak"},
    {u"IR", u"Iran"},
    {u"IS", u"Islande"},
    {u"IT", u"Italie"},
    {u"JE", u"Jersey"},
    {u"JM", u"Jamaïque"},
    {u"JO", u"Jordanie"},
    {u"JP", u"Japon"},
    {u"KE", u"Kenya"},
    {u"KG", u"Kirghizstan"},
    {u"KH", u"Cambodge"},
    {u"KI", u"Kiribati"},
    {u"KM", u"Comores"},
    {u"KN", u"Saint-Christophe-et-Niévès"},
    {u"KP", u"Corée du Nord"},
    {u"KR", u"Corée du Sud"},
    {u"KW", u"Koweït"},
    {u"KY", u"Îles Caïmans"},
    {u"KZ", u"Kazakhstan"},
    {u"LA", u"Laos"},
    {u"LB", u"Liban"},
    {u"LC", u"Sainte-Lucie"},
    {u"LI", u"Liechtenstein"},
    {u"LK", u"Sri Lanka"},
    {u"LR", u"Liberia"},
    {u"LS", u"Lesotho"},
    {u"LT", u"Lituanie"},
    {u"LU", u"Luxembourg"},
    {u"LV", u"Lettonie"},
    {u"LY", u"Libye"},
    {u"MA", u"Maroc"},
    {u"MC", u"Monaco"},
    {u"MD", u"Moldavie"},
    {u"ME", u"Monténégro"},
    {u"MF", u"Saint-Martin"},
    {u"MG", u"Madagascar"},
    {u"MH", u"Îles Marshall"},
    {u"MK", u"Macédoine du Nord"},
    {u"ML", u"Mali"},
    {u"MM", u"Myanmar (Birmanie)"},
    {u"MN", u"Mongolie"},
    {u"MO", u"Macao"},
    {u"MP", u"Îles Mariannes du Nord"},
    {u"MQ", u"Martinique"},
    {u"MR", u"Mauritanie"},
    {u"MS", u"Montserrat"},
    {u"MT", u"Malte"},
    {u"MU", u"Maurice"},
    {u"MV", u"Maldives"},
    {u"MW", u"Malawi"},
    {u"MX", u"Mexique"},
    {u"MY", u"Malaisie"},
    {u"MZ", u"Mozambique"},
    {u"NA", u"Namibie"},
    {u"NC", u"Nouvelle-Calédonie"},
    {u"NE", u"Niger"},
    {u"NF", u"Île Norfolk"},
    {u"NG", u"Nigeria"},
    {u"NI", u"Nicaragua"},
    {u"NL", u"Pays-Bas"},
    {u"NO", u"Norvège"},
    {u"NP", u"Népal"},
    {u"NR", u"Nauru"},
    {u"NU", u"Niue"},
    {u"NZ", u"Nouvelle-Zélande"},
    {u"OM", u"Oman"},
    {u"PA", u"Panama"},
    {u"PE", u"Pérou"},
    {u"PF", u"Polynésie française"},
    {u"PG", u"Papouasie-Nouvelle-Guinée"},
    {u"PH", u"Philippines"},
    {u"PK", u"Pakistan"},
    {u"PL", u"Pologne"},
    {u"PM", u"Saint-Pierre-et-Miquelon"},
    {u"PN", u"Îles Pitcairn"},
    {u"PR", u"Porto Rico"},
    {u"PS", u"Territoires palestiniens"},
    {u"PT", u"Portugal"},
    {u"PW", u"Palaos"},
    {u"PY", u"Paraguay"},
    {u"QA", u"Qatar"},
    {u"QO", u"régions éloignées de l’Océanie"},
    {u"RE", u"La Réunion"},
    {u"RO", u"Roumanie"},
    {u"RS", u"Serbie"},
    {u"RU", u"Russie"},
    {u"RW", u"Rwanda"},
    {u"SA", u"Arabie saoudite"},
    {u"SB", u"Îles Salomon"},
    {u"SC", u"Seychelles"},
    {u"SD", u"Soudan"},
    {u"SE", u"Suède"},
    {u"SG", u"Singapour"},
    {u"SH", u"Sainte-Hélène"},
    {u"SI", u"Slovénie"},
    {u"SJ", u"Svalbard et Jan Mayen"},
    {u"SK", u"Slovaquie"},
    {u"SL", u"Sierra Leone"},
    {u"SM", u"Saint-Marin"},
    {u"SN", u"Sénégal"},
    {u"SO", u"Somalie"},
    {u"SR", u"Suriname"},
    {u"SS", u"Soudan du Sud"},
    {u"ST", u"Sao Tomé-et-Principe"},
    {u"SV", u"Salvador"},
    {u"SX", u"Saint-Martin (partie néerlandaise)"},
    {u"SY", u"Syrie"},
    {u"SZ", u"Eswatini"},
    {u"TA", u"Tristan da Cunha"},
    {u"TC", u"Îles Turques-et-Caïques"},
    {u"TD", u"Tchad"},
    {u"TF", u"Terres australes françaises"},
    {u"TG", u"Togo"},
    {u"TH", u"Thaïlande"},
    {u"TJ", u"Tadjikistan"},
    {u"TK", u"Tokelau"},
    {u"TL", u"Timor oriental"},
    {u"TM", u"Turkménistan"},
    {u"TN", u"Tunisie"},
    {u"TO", u"Tonga"},
    {u"TR", u"Turquie"},
    {u"TT", u"Trinité-et-Tobago"},
    {u"TV", u"Tuvalu"},
    {u"TW", u"Taïwan"},
    {u"TZ", u"Tanzanie"},
    {u"UA", u"Ukraine"},
    {u"UG", u"Ouganda"},
    {u"UM", u"Îles mineures éloignées des É.-U."},
    {u"UN", u"Nations Unies"},
    {u"US", u"États-Unis"},
    {u"UY", u"Uruguay"},
    {u"UZ", u"Ouzbékistan"},
    {u"VA", u"État de la Cité du Vatican"},
    {u"VC", u"Saint-Vincent-et-les Grenadines"},
    {u"VE", u"Venezuela"},
    {u"VG", u"Îles Vierges britanniques"},
    {u"VI", u"Îles Vierges des États-Unis"},
    {u"VN", u"Viêt Nam"},
    {u"VU", u"Vanuatu"},
    {u"WF", u"Wallis-et-Futuna"},
    {u"WS", u"Samoa"},
    {u"XK", u"Kosovo"},
    {u"YE", u"Yémen"},
    {u"YT", u"Mayotte"},
    {u"ZA", u"Afrique du Sud"},
    {u"ZM", u"Zambie"},
    {u"ZW", u"Zimbabwe"},
};

// Walks the table at compile time and fails at the first row whose code is not two letters from A
// to Z or does not sort after the row before it. Comparing neighbours is enough, since the order
// then holds across the whole table.
constexpr bool wellFormed()
{
    for (std::size_t i = 0; i < std::size(kCountries); ++i) {
        const auto code = kCountries[i].code;
        // The length is tested first, so code[0] and code[1] are read only when both exist.
        if (code.size() != 2 || code[0] < u'A' || code[0] > u'Z' || code[1] < u'A' || code[1] > u'Z')
            return false;
        // Strictly less rules out duplicates as well as disorder: a second "FR" right after "FR"
        // is not less and stops the build. Row 0 has no row before it to compare with.
        if (i > 0 && !(kCountries[i - 1].code < code))
            return false;
    }
    return true;
}
// A row added in the wrong place breaks the build here instead of making the binary search miss
// entries at run time.
static_assert(wellFormed(), "region codes must be two upper-case letters, sorted and unique");

// Copies the view into a QString of its own. The size is passed along, as a view does not promise
// a closing null, and the cast relies on QChar holding one 16-bit unit, like char16_t.
QString toQString(std::u16string_view text)
{
    return QString(reinterpret_cast<const QChar *>(text.data()), qsizetype(text.size()));
}

} // namespace

std::span<const CountryEntry> countryTable()
{
    // The span points into the constant array, so it stays valid for the whole run and no row is
    // copied.
    return kCountries;
}

// Binary search by code, comparing UTF-16 units. "FR" lands on its own row and gives "France";
// "BC" lands on "BD", the first code not below it, does not match and comes back as "BC"; "fr"
// sorts after "ZW", reaches the end of the table and comes back as "fr".
QString countryName(const QString &code)
{
    if (code.isEmpty())
        return QString();
    // A view of the caller's string, used only within this call, so the search needs no copy of
    // the code.
    const std::u16string_view key(reinterpret_cast<const char16_t *>(code.utf16()),
                                  std::size_t(code.size()));
    const auto it = std::lower_bound(std::begin(kCountries), std::end(kCountries), key,
                                     [](const CountryEntry &e, std::u16string_view k) { return e.code < k; });
    // lower_bound gives the first row not below the key, which may be the end or another code, so
    // both are ruled out before the name is used. The end test must come first, as there is no row
    // there to read.
    if (it != std::end(kCountries) && it->code == key)
        return toQString(it->name);
    return code;
}

QString countryName(const std::optional<QString> &code)
{
    return code ? countryName(*code) : QString();
}

QString flag(const QString &code)
{
    // size() counts UTF-16 units, so "F", "FRA" and an empty string all give no flag.
    if (code.size() != 2)
        return QString();
    // Regional indicator A is U+1F1E6, 127397 above 'A'. Per-character upper-casing keeps the
    // length at two even for letters whose full upper case is longer.
    constexpr char32_t shift = 127397;
    // "fr" is raised to "FR": 70 + 127397 = 127467 (U+1F1EB) and 82 + 127397 = 127479 (U+1F1F7),
    // which together show as the French flag. A digit is moved as well: '1' is 49 and becomes
    // 127446, below the indicator for A at 127462. The largest unit, 65535, gives 192932, still
    // inside the Unicode range.
    const char32_t points[2] = {
        char32_t(code.at(0).toUpper().unicode()) + shift,
        char32_t(code.at(1).toUpper().unicode()) + shift,
    };
    // Both points lie above U+FFFF, so each takes two units and the string has a size of four.
    return QString::fromUcs4(points, 2);
}

QString flag(const std::optional<QString> &code)
{
    return code ? flag(*code) : QString();
}
