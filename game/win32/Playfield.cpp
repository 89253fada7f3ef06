/*
 * Shows a target in a child window, moves it about and reports hits to the parent. Each window
 * owns one Field, reached through its user data from WM_NCCREATE to WM_NCDESTROY. Start makes the
 * field active and does the first jump; later jumps come from the timer or from a hit, until Stop
 * clears the flag and ends the timer. Painting, clicks and ticks all depend on that flag.
 */
#include "game/win32/Playfield.h"

#include "game/GameRules.h"

#include <chrono>
#include <random>

namespace vornask::win32::playfield {

namespace {

constexpr wchar_t kClassName[] = L"VornaskPlayfield";
constexpr UINT_PTR kJumpTimer = 1;
constexpr COLORREF kBackground = RGB(24, 32, 48);
constexpr COLORREF kRing = RGB(220, 60, 60);

// `centre` and `shownAt` mean something only after the first Jump, which Start makes as soon as it
// sets `active`.
struct Field {
    bool active = false;
    POINT centre{};
    std::chrono::steady_clock::time_point shownAt;
    std::mt19937 random{std::random_device{}()};
};

Field* FieldOf(HWND window) {
    return reinterpret_cast<Field*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

// Somewhere else in the field; the jump interval starts again, so the new place gets its full time.
void Jump(HWND window, Field& field) {
    RECT client{};
    ::GetClientRect(window, &client);
    // The centre keeps one radius away from each edge, so the whole target is visible. In a field
    // narrower than two radii the maximum keeps the upper bound from falling below the lower one,
    // which the distribution does not allow.
    const int maxX = std::max<int>(kTargetRadius, client.right - kTargetRadius);
    const int maxY = std::max<int>(kTargetRadius, client.bottom - kTargetRadius);
    field.centre = {std::uniform_int_distribution<int>(kTargetRadius, maxX)(field.random),
                    std::uniform_int_distribution<int>(kTargetRadius, maxY)(field.random)};
    // steady_clock does not follow changes of the system time, so the interval measured in Click
    // cannot be negative.
    field.shownAt = std::chrono::steady_clock::now();
    ::SetTimer(window, kJumpTimer, kJumpMs, nullptr);
    ::InvalidateRect(window, nullptr, TRUE);
}

void Paint(HWND window, const Field& field) {
    PAINTSTRUCT paint{};
    HDC dc = ::BeginPaint(window, &paint);
    RECT client{};
    ::GetClientRect(window, &client);
    HBRUSH background = ::CreateSolidBrush(kBackground);
    ::FillRect(dc, &client, background);
    ::DeleteObject(background);
    if (!field.active) {
        ::SetBkMode(dc, TRANSPARENT);
        ::SetTextColor(dc, RGB(255, 255, 255));
        HGDIOBJ oldFont = ::SelectObject(dc, ::GetStockObject(DEFAULT_GUI_FONT));
        ::DrawTextW(dc, L"Hit the target as fast as you can: a quick hit scores more.", -1, &client,
                    DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        ::SelectObject(dc, oldFont);
    } else {
        // Without a pen the rings get no outline.
        HGDIOBJ oldPen = ::SelectObject(dc, ::GetStockObject(NULL_PEN));
        const COLORREF rings[] = {kRing, RGB(255, 255, 255), kRing};
        int radius = kTargetRadius;
        // The largest disc is drawn first and the smaller ones cover its middle: a radius of 24
        // would give 24, 16 and 8. The extra pixel on the far corner is there because GDI leaves
        // out the right and bottom edges.
        for (const COLORREF colour : rings) {
            HBRUSH brush = ::CreateSolidBrush(colour);
            // The old brush must be put back before the new one is deleted, as a brush should not
            // be deleted while a device context holds it.
            HGDIOBJ oldBrush = ::SelectObject(dc, brush);
            ::Ellipse(dc, field.centre.x - radius, field.centre.y - radius, field.centre.x + radius + 1,
                      field.centre.y + radius + 1);
            ::SelectObject(dc, oldBrush);
            ::DeleteObject(brush);
            radius -= kTargetRadius / 3;
        }
        ::SelectObject(dc, oldPen);
    }
    ::EndPaint(window, &paint);
}

void Click(HWND window, Field& field, LPARAM position) {
    // The cast to short keeps the sign: 0xFFFF is -1, not 65535.
    const int x = static_cast<short>(LOWORD(position));
    const int y = static_cast<short>(HIWORD(position));
    if (!field.active || !HitsTarget(x - field.centre.x, y - field.centre.y))
        return;
    // Taken before the parent is told, so the time it spends on the hit does not count.
    // SendMessageW returns only after the parent has handled it, and then Jump resets `shownAt`.
    const auto shown =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - field.shownAt);
    ::SendMessageW(::GetParent(window), kHitMessage, static_cast<WPARAM>(shown.count()), 0);
    Jump(window, field);
}

LRESULT CALLBACK FieldProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Field* field = FieldOf(window);
    switch (message) {
    // The message goes on to DefWindowProcW, whose result lets the creation continue.
    case WM_NCCREATE:
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new Field));
        break;
    // The last message a window gets, so no later one can need the Field.
    case WM_NCDESTROY:
        delete field;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        break;
    case WM_PAINT:
        if (field) {
            Paint(window, *field);
            return 0;
        }
        break;
    case WM_ERASEBKGND:
        return 1; // painted whole in WM_PAINT
    // KillTimer does not remove a WM_TIMER already posted. Without the test such a tick after Stop
    // would call Jump, which sets the timer again.
    case WM_TIMER:
        if (field && field->active)
            Jump(window, *field);
        return 0;
    case WM_LBUTTONDOWN:
        if (field)
            Click(window, *field, lParam);
        return 0;
    default:
        break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

// No background brush is set, since Paint fills the whole client area.
bool RegisterWindowClass(HINSTANCE instance) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &FieldProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_CROSS);
    windowClass.lpszClassName = kClassName;
    return ::RegisterClassExW(&windowClass) != 0;
}

// Width and height include the sunken edge, so Jump and Paint ask for the client size instead of
// relying on these.
HWND Create(HWND parent, int x, int y, int width, int height) {
    return ::CreateWindowExW(WS_EX_CLIENTEDGE, kClassName, L"", WS_CHILD | WS_VISIBLE, x, y, width, height, parent,
                             nullptr, reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(parent, GWLP_HINSTANCE)),
                             nullptr);
}

void Start(HWND field) {
    if (Field* state = FieldOf(field)) {
        state->active = true;
        Jump(field, *state);
    }
}

void Stop(HWND field) {
    if (Field* state = FieldOf(field)) {
        state->active = false;
        ::KillTimer(field, kJumpTimer);
        ::InvalidateRect(field, nullptr, TRUE);
    }
}

} // namespace vornask::win32::playfield
