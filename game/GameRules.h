#pragma once

#include <algorithm>
#include <cstdint>

namespace vornask {

// The rules of a round, the same in every front end of the game: a minute long; the target,
// a disc, jumps elsewhere after a while or when hit; a hit is worth more the sooner it follows
// the target's appearance.
inline constexpr int kRoundSeconds = 60;
inline constexpr int kTargetRadius = 26;
inline constexpr int kJumpMs = 1100;
inline constexpr int kShownEntries = 10;
inline constexpr int kNameLength = 3;

inline int PointsForHit(long long msShown) {
    constexpr int kMaxPoints = 100;
    constexpr int kMinPoints = 10;
    constexpr int kMsPerPointLost = 10;
    return static_cast<int>(std::max<long long>(kMinPoints, kMaxPoints - msShown / kMsPerPointLost));
}

// Whether a click `dx`, `dy` pixels from the target's centre hits it.
inline bool HitsTarget(int dx, int dy) {
    return dx * dx + dy * dy <= kTargetRadius * kTargetRadius;
}

// The score and clock of one round.
class Round {
public:
    void Start() {
        score_ = 0;
        secondsLeft_ = kRoundSeconds;
        running_ = true;
    }
    // One second passed; true when that ended the round.
    bool Tick() {
        if (running_ && --secondsLeft_ <= 0)
            running_ = false;
        return !running_;
    }
    void Hit(long long msShown) {
        if (running_)
            score_ += PointsForHit(msShown);
    }
    std::int32_t Score() const { return score_; }
    int SecondsLeft() const { return secondsLeft_; }
    bool Running() const { return running_; }

private:
    std::int32_t score_ = 0;
    int secondsLeft_ = kRoundSeconds;
    bool running_ = false;
};

} // namespace vornask
