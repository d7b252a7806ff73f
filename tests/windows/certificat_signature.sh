# À sourcer : un certificat de signature de code jetable, fait au moment de l'essai.
# certificat_signature dossier : écrit dans `dossier` mot-de-passe.txt, cert.pem, cle.pem
# (chiffrée par ce mot de passe) et cert.p12 (certificat et clé, même mot de passe).
certificat_signature() {
    local d=$1
    head -c 18 /dev/urandom | base64 >"$d/mot-de-passe.txt"
    # openssl lit une seule fois chaque fichier de mot de passe : une copie pour la sortie.
    cp "$d/mot-de-passe.txt" "$d/.mot-de-passe-sortie"
    openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -subj "/CN=Essai de signature Ombrelis" \
        -addext extendedKeyUsage=codeSigning -addext keyUsage=digitalSignature \
        -keyout "$d/cle.pem" -out "$d/cert.pem" -passout "file:$d/mot-de-passe.txt" 2>/dev/null &&
        openssl pkcs12 -export -in "$d/cert.pem" -inkey "$d/cle.pem" -out "$d/cert.p12" \
            -passin "file:$d/mot-de-passe.txt" -passout "file:$d/.mot-de-passe-sortie"
    local code=$?
    rm -f "$d/.mot-de-passe-sortie"
    return $code
}
