/*
 * Runs the game's main window around one Game object, whose pointer is kept in the window's user
 * data. Start begins a round and a one-second timer; hits come from the playfield child as
 * messages, feed the round and refresh the labels. When a tick ends the round, both timers stop, a
 * score that enters the table is recorded under the name asked for, and the list is shown again.
 * The window classes must be registered before the window is created.
 */
#include "game/win32/GameWindow.h"

#include "game/GameRules.h"
#include "game/ResultRecording.h"
#include "game/win32/NameDialog.h"
#include "game/win32/Playfield.h"
#include "scores/HighscoreFile.h"

#include <optional>
#include <string>

namespace vornask::win32 {

namespace {

constexpr wchar_t kClassName[] = L"VornaskGame";
constexpr int kStartButton = 1;
constexpr int kQuitButton = 2;
constexpr UINT_PTR kClockTimer = 1;
constexpr int kClientWidth = 720;
constexpr int kClientHeight = 450;

// Made in WM_CREATE and deleted in WM_DESTROY. The child windows need no clean-up here, since
// Windows destroys them along with their parent.
struct Game {
    Round round;
    HWND playfield = nullptr;
    HWND scoreLabel = nullptr;
    HWND timeLabel = nullptr;
    HWND tableLabel = nullptr;
    HWND startButton = nullptr;
};

// Null before WM_CREATE has stored the pointer and again after WM_DESTROY, so handlers test it
// before use.
Game* GameOf(HWND window) {
    return reinterpret_cast<Game*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

// `place` holds a width and a height in right and bottom, not coordinates: {290, 10, 200, 20}
// reaches from x = 290 to 490.
HWND AddChild(HWND parent, const wchar_t* windowClass, const wchar_t* text, DWORD style, RECT place, int id) {
    HWND child =
        ::CreateWindowExW(0, windowClass, text, WS_CHILD | WS_VISIBLE | style, place.left, place.top, place.right,
                          place.bottom, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(::GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    return child;
}

std::wstring Widened(const std::string& latin1) {
    std::wstring text;
    // Latin-1 bytes equal the first 256 Unicode code points. Going through unsigned char stops
    // sign extension, so 0xE9 becomes 0x00E9 and not 0xFFE9.
    for (const char byte : latin1)
        text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(byte)));
    return text;
}

void ShowStatus(const Game& game) {
    ::SetWindowTextW(game.scoreLabel, (L"Score: " + std::to_wstring(game.round.Score())).c_str());
    ::SetWindowTextW(game.timeLabel, (L"Time: " + std::to_wstring(game.round.SecondsLeft()) + L" s").c_str());
}

// The top entries as "data" holds them now, the new one marked.
void ShowTable(const Game& game, std::optional<std::size_t> highlight) {
    const scores::HighscoreTable table = scores::LoadHighscoreFileOrDefault(scores::kHighscoreFileName);
    std::wstring text = L"Highscores\r\n\r\n";
    for (int rank = 1; rank <= kShownEntries; ++rank) {
        // The best entries stand at the end of the table: with 100 entries, rank 1 is index 99 and
        // rank 2 is index 98.
        const std::size_t index = table.size() - static_cast<std::size_t>(rank);
        // `highlight` is a table index, not a rank; when it is empty it equals no index and no row
        // is marked.
        text += (highlight == index ? L"> " : L"   ") + std::to_wstring(rank) + L".\t" +
                Widened(scores::EntryName(table[index])) + L"\t" + std::to_wstring(table[index].Score) + L"\r\n";
    }
    ::SetWindowTextW(game.tableLabel, text.c_str());
}

// The button stays disabled until EndRound, so a click cannot restart a running round.
void StartRound(HWND window, Game& game) {
    game.round.Start();
    ::EnableWindow(game.startButton, FALSE);
    ShowStatus(game);
    playfield::Start(game.playfield);
    ::SetTimer(window, kClockTimer, 1000, nullptr);
}

// The clock and the playfield stop before the name is asked for: AskHighscoreName runs its own
// message loop, which would go on delivering ticks and hits to the finished round.
void EndRound(HWND window, Game& game) {
    ::KillTimer(window, kClockTimer);
    playfield::Stop(game.playfield);
    ::SetWindowTextW(game.timeLabel, L"Game over");
    // Stays empty when the score does not enter the table, and then ShowTable marks nothing.
    std::optional<std::size_t> place;
    // The table is read afresh at the end of each round: it may have changed while we played.
    if (EntersTable(game.round.Score())) {
        const std::string name = AskHighscoreName(window, game.round.Score());
        const Recording recording = RecordResult(game.round.Score(), name);
        if (!recording.saved)
            ::MessageBoxW(window, L"The highscore list could not be saved.", L"Vornask", MB_OK | MB_ICONWARNING);
        place = recording.place;
    }
    ShowTable(game, place);
    ::SetWindowTextW(game.startButton, L"Play again");
    ::EnableWindow(game.startButton, TRUE);
}

void Build(HWND window, Game& game) {
    game.scoreLabel = AddChild(window, L"STATIC", L"", SS_LEFT, {10, 10, 200, 20}, -1);
    game.timeLabel = AddChild(window, L"STATIC", L"", SS_RIGHT, {290, 10, 200, 20}, -1);
    game.playfield = playfield::Create(window, 10, 36, 480, 360);
    game.startButton =
        AddChild(window, L"BUTTON", L"Start", BS_DEFPUSHBUTTON | WS_TABSTOP, {10, 408, 100, 30}, kStartButton);
    AddChild(window, L"BUTTON", L"Quit", BS_PUSHBUTTON | WS_TABSTOP, {390, 408, 100, 30}, kQuitButton);
    game.tableLabel = AddChild(window, L"STATIC", L"", SS_LEFT, {510, 10, 200, 428}, -1);
    ShowStatus(game);
    ShowTable(game, std::nullopt);
}

LRESULT CALLBACK GameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Game* game = GameOf(window);
    switch (message) {
    case WM_CREATE:
        // This runs inside CreateWindowExW, so the controls exist before CreateGameWindow returns.
        game = new Game;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(game));
        Build(window, *game);
        return 0;
    case WM_COMMAND:
        if (game && LOWORD(wParam) == kStartButton)
            StartRound(window, *game);
        else if (LOWORD(wParam) == kQuitButton)
            ::DestroyWindow(window);
        return 0;
    case playfield::kHitMessage:
        if (game) {
            game->round.Hit(static_cast<long long>(wParam));
            ShowStatus(*game);
        }
        return 0;
    case WM_TIMER:
        if (game && wParam == kClockTimer) {
            // The labels are refreshed first, because EndRound then replaces the time with its
            // closing text.
            const bool ended = game->round.Tick();
            ShowStatus(*game);
            if (ended)
                EndRound(window, *game);
        }
        return 0;
    // The pointer is cleared before the delete, so messages that still arrive while the children
    // are destroyed find null instead of a freed object.
    case WM_DESTROY:
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        delete game;
        ::PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

bool RegisterGameWindowClass(HINSTANCE instance) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &GameProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // Win32 wants a system colour index plus one here, which keeps index 0 apart from a null
    // brush.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kClassName;
    return ::RegisterClassExW(&windowClass) != 0 && playfield::RegisterWindowClass(instance);
}

HWND CreateGameWindow(HINSTANCE instance) {
    constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    // The size wanted is that of the client area. The adjustment adds caption and borders and can
    // make left and top negative, so the outer size is the difference of the edges.
    RECT frame{0, 0, kClientWidth, kClientHeight};
    ::AdjustWindowRectEx(&frame, kStyle, FALSE, 0);
    return ::CreateWindowExW(0, kClassName, L"Vornask", kStyle, CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left,
                             frame.bottom - frame.top, nullptr, nullptr, instance, nullptr);
}

} // namespace vornask::win32
