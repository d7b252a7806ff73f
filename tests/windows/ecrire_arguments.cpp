// Programme témoin des essais du lanceur : écrit ses arguments tels que le runtime C
// les a découpés, en UTF-8, un par ligne, dans « <lui-même>.txt » (écrit à part puis
// renommé, pour que l'essai ne lise jamais un fichier à moitié écrit).

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string utf8(const wchar_t* texte) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, texte, -1, nullptr, 0, nullptr, nullptr);
    std::string sortie(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, texte, -1, sortie.data(), n, nullptr, nullptr);
    sortie.pop_back();
    return sortie;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    wchar_t module[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, module, MAX_PATH);
    if (n == 0 || n == MAX_PATH) {
        return 1;
    }
    const std::wstring cible = std::wstring(module, n) + L".txt";
    const std::wstring provisoire = cible + L".part";
    {
        std::ofstream f(std::filesystem::path(provisoire), std::ios::binary);
        for (int i = 1; i < argc; ++i) {
            f << utf8(argv[i]) << '\n';
        }
        if (!f.flush()) {
            return 1;
        }
    }
    return MoveFileExW(provisoire.c_str(), cible.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
