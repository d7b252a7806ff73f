/*
 * Reads and changes the place, size, frame and full-screen state of a Win32 window, in physical
 * pixels. Sizes are those of the client area, so the frame is added before Windows is asked to
 * resize and subtracted when a minimised window is measured. Full screen strips the frame and
 * saves the former style and placement. Until it ends, the decoration methods work on that saved
 * style instead of the live one.
 */
#include "coquille/windows/geometrie_windows.hpp"

#include <algorithm>
#include <limits>

namespace coquille::windows {

namespace {

constexpr LONG_PTR style_cadre =
    WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

UINT dpi(HWND fenetre) {
    const UINT valeur = GetDpiForWindow(fenetre);
    // A zero DPI means the query failed; the default of 96 then gives a scale of one.
    return valeur ? valeur : USER_DEFAULT_SCREEN_DPI;
}

// A monitor that can't be read is left out, and TRUE keeps the enumeration going to the next one.
BOOL CALLBACK ajouter_moniteur(HMONITOR moniteur, HDC, LPRECT, LPARAM donnees) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(moniteur, &info)) {
        const RECT& r = info.rcMonitor;
        reinterpret_cast<std::vector<Moniteur>*>(donnees)->push_back(
            {r.left, r.top, static_cast<std::uint32_t>(r.right - r.left),
             static_cast<std::uint32_t>(r.bottom - r.top)});
    }
    return TRUE;
}

// Décalage entre coordonnées de l'espace de travail (celles du placement) et
// coordonnées d'écran, pour l'écran du rectangle.
POINT decalage_travail(const RECT& rectangle) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (HMONITOR m = MonitorFromRect(&rectangle, MONITOR_DEFAULTTONEAREST);
        m && GetMonitorInfoW(m, &info)) {
        // With a 40-pixel taskbar along the top of a screen at 0,0, the work area starts at y =
        // 40. The offset is {0, 40}, and a placement y of 100 becomes 140 on screen.
        return {info.rcWork.left - info.rcMonitor.left, info.rcWork.top - info.rcMonitor.top};
    }
    return {0, 0};
}

std::int32_t borne(long long valeur) {
    return static_cast<std::int32_t>(
        std::clamp<long long>(valeur, std::numeric_limits<std::int32_t>::min(),
                              std::numeric_limits<std::int32_t>::max()));
}

} // namespace

int physiques(HWND fenetre, int logiques) {
    // MulDiv multiplies in 64 bits and rounds to nearest: 100 logical units at 144 DPI give 100 *
    // 144 / 96 = 150.
    return MulDiv(logiques, static_cast<int>(dpi(fenetre)), USER_DEFAULT_SCREEN_DPI);
}

// The adjusted rectangle grows outward from 0,0, so its left and top can turn negative and the
// size has to be taken as a difference. A client size of 0 by 0 yields the thickness of the frame
// alone, which taille() relies on.
SIZE exterieur(HWND fenetre, int largeur, int hauteur) {
    RECT r{0, 0, largeur, hauteur};
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(fenetre, GWL_STYLE));
    const auto etendu = static_cast<DWORD>(GetWindowLongPtrW(fenetre, GWL_EXSTYLE));
    if (!AdjustWindowRectExForDpi(&r, style, FALSE, etendu, dpi(fenetre))) {
        AdjustWindowRectEx(&r, style, FALSE, etendu);
    }
    return {r.right - r.left, r.bottom - r.top};
}

RECT GeometrieWindows::rectangle_normal() const {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    RECT r{};
    // Minimised or maximised, the current rectangle is not the one the window returns to, so it
    // comes from the placement. If that read fails, the current rectangle is used.
    if ((IsIconic(fenetre_) || IsZoomed(fenetre_)) && GetWindowPlacement(fenetre_, &placement)) {
        r = placement.rcNormalPosition;
        const POINT d = decalage_travail(r);
        OffsetRect(&r, d.x, d.y);
        return r;
    }
    GetWindowRect(fenetre_, &r);
    return r;
}

std::vector<Moniteur> GeometrieWindows::moniteurs() const {
    std::vector<Moniteur> liste;
    EnumDisplayMonitors(nullptr, nullptr, &ajouter_moniteur, reinterpret_cast<LPARAM>(&liste));
    return liste;
}

std::pair<std::int32_t, std::int32_t> GeometrieWindows::position() const {
    // Réduite, une fenêtre est rangée hors de l'écran : on retient sa place normale.
    RECT r{};
    if (IsIconic(fenetre_)) {
        r = rectangle_normal();
    } else {
        GetWindowRect(fenetre_, &r);
    }
    return {r.left, r.top};
}

std::pair<std::uint32_t, std::uint32_t> GeometrieWindows::taille() const {
    if (IsIconic(fenetre_)) {
        const RECT r = rectangle_normal();
        const SIZE cadre = exterieur(fenetre_, 0, 0);
        // A minimised window has no useful client area, so it is derived: a normal width of 816
        // with 16 of frame gives 800. The floor at zero keeps a negative difference from wrapping
        // to a huge unsigned value.
        return {static_cast<std::uint32_t>(std::max<LONG>(0, r.right - r.left - cadre.cx)),
                static_cast<std::uint32_t>(std::max<LONG>(0, r.bottom - r.top - cadre.cy))};
    }
    RECT r{};
    GetClientRect(fenetre_, &r);
    return {static_cast<std::uint32_t>(r.right - r.left),
            static_cast<std::uint32_t>(r.bottom - r.top)};
}

bool GeometrieWindows::agrandie() const {
    return IsZoomed(fenetre_) != FALSE;
}

bool GeometrieWindows::decoree() const {
    const LONG_PTR style =
        plein_ecran_ ? style_avant_plein_ecran_ : GetWindowLongPtrW(fenetre_, GWL_STYLE);
    // WS_CAPTION is made of two bits, so a plain non-zero test would also accept a window that has
    // just a border.
    return (style & WS_CAPTION) == WS_CAPTION;
}

bool GeometrieWindows::visible() const {
    return IsWindowVisible(fenetre_) != FALSE;
}

void GeometrieWindows::placer(std::int32_t x, std::int32_t y) {
    RECT actuel{};
    GetWindowRect(fenetre_, &actuel);
    // The sum is done in 64 bits and then clamped, since x near the 32-bit limit plus the width
    // would overflow.
    RECT vise{x, y, borne(static_cast<long long>(x) + (actuel.right - actuel.left)),
              borne(static_cast<long long>(y) + (actuel.bottom - actuel.top))};
    // Un rectangle qui ne touche aucun écran présent n'est pas appliqué.
    if (!MonitorFromRect(&vise, MONITOR_DEFAULTTONULL)) {
        return;
    }
    SetWindowPos(fenetre_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void GeometrieWindows::redimensionner(std::uint32_t largeur, std::uint32_t hauteur) {
    // Capping at 32767 before the cast keeps large unsigned values from becoming negative ints;
    // 70000 is treated as 32767.
    constexpr auto max = static_cast<std::uint32_t>(std::numeric_limits<short>::max());
    const SIZE taille = exterieur(fenetre_, static_cast<int>(std::min(largeur, max)),
                                  static_cast<int>(std::min(hauteur, max)));
    SetWindowPos(fenetre_, nullptr, 0, 0, taille.cx, taille.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void GeometrieWindows::agrandir() {
    // Le placement garde la place normale : c'est elle qui revient à la restauration.
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    if (!GetWindowPlacement(fenetre_, &placement)) {
        ShowWindow(fenetre_, SW_MAXIMIZE);
        return;
    }
    placement.showCmd = SW_SHOWMAXIMIZED;
    SetWindowPlacement(fenetre_, &placement);
}

void GeometrieWindows::mettre_plein_ecran(bool plein) {
    // Entering twice would save the stripped style and the full-screen placement over the real
    // ones, and leaving twice would restore stale values.
    if (plein == plein_ecran_) {
        return;
    }
    if (plein) {
        MONITORINFO info{};
        info.cbSize = sizeof info;
        placement_avant_plein_ecran_.length = sizeof placement_avant_plein_ecran_;
        // Both reads come before any change, so a failure leaves the window and the flag as they
        // were.
        if (!GetWindowPlacement(fenetre_, &placement_avant_plein_ecran_) ||
            !GetMonitorInfoW(MonitorFromWindow(fenetre_, MONITOR_DEFAULTTONEAREST), &info)) {
            return;
        }
        style_avant_plein_ecran_ = GetWindowLongPtrW(fenetre_, GWL_STYLE);
        // Clearing just the frame bits preserves the others, such as WS_VISIBLE.
        SetWindowLongPtrW(fenetre_, GWL_STYLE, style_avant_plein_ecran_ & ~style_cadre);
        const RECT& r = info.rcMonitor;
        SetWindowPos(fenetre_, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_NOOWNERZORDER | SWP_FRAMECHANGED | SWP_NOACTIVATE);
        plein_ecran_ = true;
        return;
    }
    SetWindowLongPtrW(fenetre_, GWL_STYLE, style_avant_plein_ecran_);
    SetWindowPlacement(fenetre_, &placement_avant_plein_ecran_);
    // Neither place nor size changes here; SWP_FRAMECHANGED makes Windows recompute the frame,
    // which a style change alone does not do.
    SetWindowPos(fenetre_, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED |
                     SWP_NOACTIVATE);
    plein_ecran_ = false;
}

void GeometrieWindows::decorer(bool decoree) {
    auto appliquer = [decoree](LONG_PTR style) {
        return decoree ? (style | style_cadre) : (style & ~style_cadre);
    };
    // Writing the live style now would bring the frame back over the full-screen window, so the
    // choice is stored and takes effect on leaving.
    if (plein_ecran_) {
        style_avant_plein_ecran_ = appliquer(style_avant_plein_ecran_); // en sortant du plein écran
        return;
    }
    SetWindowLongPtrW(fenetre_, GWL_STYLE, appliquer(GetWindowLongPtrW(fenetre_, GWL_STYLE)));
    SetWindowPos(fenetre_, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED |
                     SWP_NOACTIVATE);
}

void GeometrieWindows::montrer() {
    if (!IsWindowVisible(fenetre_)) {
        ShowWindow(fenetre_, SW_SHOWNOACTIVATE); // montrée sans lui donner le focus
    }
}

void GeometrieWindows::montrer_et_focaliser() {
    if (!IsWindowVisible(fenetre_)) {
        ShowWindow(fenetre_, SW_SHOW);
    }
    // This runs even when the window was already visible, since it may be behind others. Windows
    // can decline the request when another application is in the foreground.
    SetForegroundWindow(fenetre_);
    SetFocus(fenetre_);
}

} // namespace coquille::windows
