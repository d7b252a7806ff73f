#pragma once
// Noms propres à la coquille : l'origine locale des pages embarquées et les deux
// sources du pont de commandes (citées par la politique de sécurité des pages locales).

#include <string_view>

namespace coquille {

// Schéma et hôte de l'origine locale. L'hôte est sous .invalid (RFC 6761) : aucun
// site réel ne peut le porter, puisque la règle de navigation laisse passer cet hôte.
inline constexpr std::string_view schema_local = "ombrelis";
inline constexpr std::string_view hote_local = "ombrelis.invalid";
inline constexpr std::string_view origine_locale = "ombrelis://ombrelis.invalid";

// Les deux sources du pont (connect-src des pages locales).
inline constexpr std::string_view source_pont_schema = "ombrelis-pont:";
inline constexpr std::string_view source_pont_http = "http://ombrelis-pont.invalid";

} // namespace coquille
