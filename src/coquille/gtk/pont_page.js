"use strict";
// Provisoire : le pont réel remplace ce fichier ; d'ici là, tout appel échoue.
Object.defineProperty(window, "__HOTE__", {
  value: Object.freeze({
    invoquer: () => Promise.reject("pont indisponible"),
  }),
  writable: false,
  configurable: false,
});
