#!/usr/bin/env python3
"""Écrit les corpus de départ de fuzz/corpus/ : des entrées reprises des essais du projet,
et des signatures faites par le minisign de Debian (clé neuve à chaque fois)."""
import json
import pathlib
import subprocess
import tempfile

ici = pathlib.Path(__file__).resolve().parent
SEP = b"\x1e"


def ecrire(cible, graines):
    dossier = ici / "corpus" / cible
    dossier.mkdir(parents=True, exist_ok=True)
    for f in dossier.iterdir():
        f.unlink()
    for i, g in enumerate(graines):
        (dossier / f"{i:03d}").write_bytes(g if isinstance(g, bytes) else g.encode())


def b(*parties):
    return SEP.join(p if isinstance(p, bytes) else p.encode() for p in parties)


adresses = ["planivo.exemple.fr", "  planivo.exemple.fr/  ", "\u00a0planivo.exemple.fr\u00a0",
            "planivo.exemple.fr:8443/accueil", "HTTPS://PLANIVO.Exemple.FR/", "intranet.société.fr",
            "https://10.1", "https://planivo.exemple.fr:08443/",
            "https://moi:secret@planivo.exemple.fr/a/b?c=1#d", "http://localhost:8080",
            "http://127.1:3000/x", "http://[::1]/", "http://localhost.", "ftp://planivo.exemple.fr",
            "hôte:abc", "planivo.exemple.fr:99999", "https://[::1", "mailto:moi@exemple.fr"]
ecrire("adresse", adresses)

ecrire("url", adresses + [
    "0x7f.1", "[1:0:0:2::3:0]", "[::ffff:192.168.0.1]", "Intranet.Société.fr", "a%2Eb",
    "ombrelis://x@ombrelis.invalid/", "ombrelis://OMBRELIS.INVALID/",
    "http://127.0.0.1:8080/ombrelis://", "data:text/html,ombrelis://ombrelis.invalid/",
    "file:///C:/x/../y", "https://ü.fr/a/./b/../c?q=é#f", "https://a.fr/x",
    b("../b?c#d", "https://a.fr/x/y"), b("//h/p", "file:///x"), "https://" + "ü" * 1001 + "/",
    "https://xn--tda.fr/", "http://1.2.3.09/", "https://4294967295/"])

reglages = [b('{"serveur":"planivo.exemple.fr","verrouillerServeur":true,"misesAJour":false}',
              '{"serveur":"autre.exemple.fr"}'),
            b('\ufeff\ufeff{"serveur":"https://p.fr:8443/x","autre":1}', '{"serveur":null}'),
            b('{"serveur":"a.fr","serveur":"b.fr"}', '{"serveur":"http://localhost:8080"}'),
            b('{"verrouillerServeur":"oui"}', '{"serveur":"a.fr"} x'),
            '{"serveur":"planivo.exemple.fr","verrouillerServeur":true}',
            b("", '{"serveur":"a.fr"}\u0000x'), b("[]", "{")]
ecrire("reglages", reglages)
ecrire("json_strict", [p for g in reglages for p in (g if isinstance(g, bytes) else g.encode()).split(SEP)]
       + ['{"logiciel":"planivo"}', '{"logiciel":"planivo"}\u0000<html>', '{"a":{"b":[1,2.5e3,null]}}',
          '{"logiciel":"planivo","logiciel":"x"}', '{"a":1e400}', '{"\\u00e9":"\\ud83d\\ude00"}'])

entree = {"width": 1000, "height": 700, "x": 100, "y": 50, "prev_x": 0, "prev_y": 0,
          "maximized": False, "visible": True, "decorated": True, "fullscreen": False}
ecrire("etat_fenetres", [
    json.dumps({"principale": entree}, indent=2),
    json.dumps({"principale": dict(entree, maximized=True, x=-900, y=-600),
                "fenetre-1": dict(entree, visible=False, fullscreen=True)}),
    json.dumps({"principale": dict(entree, width=4294967295, height=3000000000)}),
    json.dumps({"principale": dict(entree, width=-1)}), '{"principale":{"width":1}}',
    json.dumps({"fenetre-1": {k: 0 if isinstance(v, int) and not isinstance(v, bool) else v
                              for k, v in entree.items()}})])

ecrire("manifeste", [
    '{"version":"v1.0.6","notes":"Corrections","pub_date":"2026-12-18T10:00:00.5+01:00",'
    '"platforms":{"windows-x86_64":{"url":"https://exemple.fr/p.exe","signature":"c2ln"}},"autre":[1]}',
    '{"version":"2.0.0","url":"https://exemple.fr/p.msi","signature":"c2ln","notes":null}',
    '{}', '{"version":106}', '{"version":"1.0"}', '{"version":"1.0.6","pub_date":"18/12/2026"}',
    '{"version":"1.0.6","platforms":{"linux-x86_64":{"signature":"s"}}}',
    '{"version":"1.0.6"}\u0000{"version":"9.9.9"}', '{"version":"1.0.6","url":"\\u0000https://a/"}'])

versions = ["1.0.4", "1.0.5", "1.1.0-beta.1", "1.10.0", "10.0.0", "1.0.0-alpha", "1.0.0-alpha.1",
            "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
            "1.0.0+build.5", "1.0.0-0.3.7", "01.0.0", "1.0.0-01", "v1.0.6", "1.0.0+001"]
ecrire("version", [b(versions[i], versions[(i + 1) % len(versions)], versions[(i + 5) % len(versions)])
                   for i in range(len(versions))])

ecrire("ligne_commande", ['/S /ARGS --alpha "b c"', 'a\\\\"b c" "d""e" \\\\\\"f', '""', '  \t ',
                          b("--alpha", "b c", 'd"e', "f\\", "", "g\\\\\"h"),
                          'C:\\Program Files\\Ombrelis\\planivo.exe /i "C:\\x y\\p.msi"'])

ecrire("permissions", [
    (ici.parent / "permissions" / "application.json").read_text(),
    b((ici.parent / "permissions" / "application.json").read_text(),
      '{"identifiant":"c","fenetres":["principale"],"distantes":["https://a.fr/*"],'
      '"permissions":["allow-imprimer","deny-infos"]}'),
    b('{"ensemble":"x","defaut":["p","x:y"],"permissions":[{"identifiant":"p","autorise":["c"]},'
      '{"identifiant":"y","refuse":["c"]}]}', '{"identifiant":"c","fenetres":["*"],"vues":["v*"],'
      '"permissions":["x:default"]}'),
    b('[{"ensemble":"e0","defaut":["p"],"permissions":[{"identifiant":"p","autorise":["c"]}]},'
      '{"ensemble":"e1","defaut":["e0:default","e0:default"],"permissions":[]}]',
      '{"identifiant":"c","fenetres":["*"],"permissions":["e1:default"]}'),
    '{"ensemble":"x","defaut":["x:default"],"permissions":[]}'])


def message(appel, url="ombrelis://ombrelis.invalid/index.html", haut=True):
    return json.dumps({"appel": appel, "url": url, "haut": haut})


ecrire("pont", [
    message('{"id":1,"commande":"infos","arguments":{"adresse":"a.fr"}}'),
    message('{"id":2,"commande":"imprimer"}'), message('{"commande":"app|version"}'),
    message('{"commande":"infos","arguments":[]}'), message('{"commande":"infos"}', haut=False),
    b("fenetre-1", message('{"commande":"enregistrer_serveur","arguments":{"adresse":"x"}}',
                           "https://a.fr/")),
    message('{"commande":"infos","arguments":{"a":' + "[" * 40 + "]" * 40 + "}}"),
    '{"appel":"{}","url":"x"}', message('{"commande":"inexistante"}')])


def demarrage(version=1, dossier="/home/moi", arguments=()):
    return json.dumps({"version": version, "dossier": dossier, "arguments": list(arguments)},
                      ensure_ascii=False)


ecrire("remise", [
    demarrage(), demarrage(arguments=["--un", "deux mots", "é", ""]), demarrage(2),
    demarrage(dossier="C:\\Users\\moi"), demarrage(1.5), demarrage("1"),
    demarrage(arguments=["x" * 70000]), demarrage()[:25], '{"version":1,"dossier":"/","arguments":[1]}',
    "ombrelis-demarrage\n/home/moi\0--un", '{"version":1e999}', "[]"])

ecrire("sonde", [b("200", '{"logiciel":"planivo"}'), b("204", '{"logiciel":"planivo","x":1}'),
                 b("404", "pas trouvé"), b("200", '{"logiciel":"planivo"}\u0000<html>'),
                 b("200", '{"logiciel":"planivo"}', "délai dépassé"), b("301", ""),
                 b("\x02", "Could not resolve host", "dns failure"),
                 b("\x00", "SSL certificate problem", "unable to get local issuer certificate")])

# Signatures : le vrai minisign, une clé sans mot de passe, les deux formes (ED et Ed).
with tempfile.TemporaryDirectory() as d:
    d = pathlib.Path(d)
    subprocess.run(["minisign", "-G", "-W", "-p", d / "cle.pub", "-s", d / "cle.sec"], check=True,
                   stdout=subprocess.DEVNULL)
    graines = []
    for nom, contenu, heritee, confiance in [
            ("p.exe", b"MZ\x90\x00paquet de test", False, "timestamp:1\tfile:p.exe\tversion:1.0.6"),
            ("p.msi", b"\xd0\xcf\x11\xe0" + bytes(range(256)), True, "version:1.0.6"),
            ("vide", b"", False, "aucune version")]:
        (d / nom).write_bytes(contenu)
        subprocess.run(["minisign", "-S", *(["-l"] if heritee else []), "-s", d / "cle.sec",
                        "-m", d / nom, "-t", confiance], check=True, stdout=subprocess.DEVNULL)
        graines.append(b(contenu, (d / (nom + ".minisig")).read_bytes(), (d / "cle.pub").read_bytes()))
    ecrire("signature", graines)


# Régressions : les entrées des défauts trouvés, rejouées à chaque lancement.
def regression(cible, nom, contenu):
    dossier = ici / "regressions" / cible
    dossier.mkdir(parents=True, exist_ok=True)
    (dossier / nom).write_bytes(contenu.encode())


# Un appel imbriqué 200 000 fois : la copie des arguments faisait tomber le programme.
regression("pont", "imbrication-200000",
           message('{"commande":"infos","arguments":{"a":' + "[" * 200000 + "]" * 200000 + "}}"))
# Des défauts imbriqués cités six fois chacun : 6^15 références dépliées.
regression("permissions", "defauts-imbriques",
           b(json.dumps([{"ensemble": "e0", "defaut": ["p"],
                          "permissions": [{"identifiant": "p", "autorise": ["c"]}]}] +
                        [{"ensemble": f"e{i}", "defaut": [f"e{i - 1}:default"] * 6, "permissions": []}
                         for i in range(1, 15)]),
             '{"identifiant":"c","fenetres":["*"],"permissions":["e14:default"]}').decode())
# Une taille au-delà de INT_MAX arrivait à GTK comme -1.
regression("etat_fenetres", "taille-4294967295",
           json.dumps({"principale": dict(entree, width=4294967295, height=4294967295)}))
