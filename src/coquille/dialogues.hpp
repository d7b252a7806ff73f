#pragma once
// Boîtes de message natives, sans fenêtre parente. La réponse arrive plus tard :
// le fil d'interface n'attend jamais l'utilisateur.

#include <future>
#include <optional>
#include <string>

namespace coquille {

enum class GenreDialogue { information, avertissement };

struct Dialogue {
    std::string titre;
    std::string message;
    GenreDialogue genre = GenreDialogue::information;
    std::string bouton_accepter = "OK";
    std::optional<std::string> bouton_annuler; // absent : un seul bouton
    // Une commande à taper ailleurs : montrée sous le message, sur une ligne jamais
    // coupée, sélectionnable, avec un bouton qui la copie.
    std::optional<std::string> commande = std::nullopt;
};

class Dialogues {
public:
    virtual ~Dialogues() = default;
    // Vrai seulement si le bouton d'acceptation a été pressé. Un dialogue qui ne
    // peut pas s'afficher répond faux.
    // Le futur ne bloque pas à sa destruction : on peut l'abandonner sans attendre.
    virtual std::future<bool> montrer(Dialogue dialogue) = 0;
};

} // namespace coquille
