#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace service {

// What the storage knows of one handed-out key: its row, when it was issued, which board
// version it was handed out with.
struct LiveKey {
    std::int64_t id = 0;
    std::int64_t issuedAt = 0;
    std::int64_t version = 0;
};

// The keys handed out and not yet forgotten, by key number and in the order they were issued,
// and how many of them name each board version. The storage keeps them in memory so that
// handing out a key only appends a row to the table.
//
// A million of them are kept, so each costs little: the keys sit in issue order in blocks of
// 16-byte records (row id and time as offsets from the block's first key, the version as an
// index into a small table of versions), and the index by number is an open-addressing table of
// 4-byte slots, each a position in that order and a few bits of the key's hash, without a node or
// an allocation per key.
class LiveKeys {
public:
    // Where a key number starts its search in the index; only tests put another in place, to
    // make numbers collide.
    using KeyHash = std::uint64_t (*)(std::int32_t key);

    LiveKeys();
    explicit LiveKeys(KeyHash hash);
    ~LiveKeys();
    LiveKeys(const LiveKeys&) = delete;
    LiveKeys& operator=(const LiveKeys&) = delete;
    // Hands the keys over whole; Clear() what was moved from before using it again.
    LiveKeys(LiveKeys&&) noexcept;
    LiveKeys& operator=(LiveKeys&&) noexcept;

    std::optional<LiveKey> Find(std::int32_t key) const;

    // `live.id` must be larger than that of every key added before.
    void Add(std::int32_t key, const LiveKey& live);

    // Makes room in the index for `count` keys at once, so loading them does not grow it step
    // by step.
    void Reserve(std::size_t count);

    // Forgets keys issued before `cutoff`, oldest first, stopping at the first one still live:
    // a clock that went back may delay forgetting a key, never forget a live one.
    void ForgetIssuedBefore(std::int64_t cutoff);

    // Forgets the oldest keys until at most `count` are left.
    void KeepNewest(std::size_t count);

    // The oldest key still known: its row id is the smallest of all known keys.
    std::optional<LiveKey> Oldest() const;

    // True while a known key was handed out with board version `version`.
    bool Names(std::int64_t version) const { return versionSlots_.contains(version); }

    // The versions that the last key naming them took along when it was forgotten, since the
    // last call.
    std::vector<std::int64_t> TakeReleasedVersions();

    std::size_t Size() const { return size_; }
    // Slots of the index: what it costs beside the records.
    std::size_t IndexCapacity() const { return slots_.size(); }
    void Clear();

private:
    // A key as kept in issue order. `use` indexes versions_; kGone marks a key forgotten since,
    // or one whose number was handed out again.
    struct Record {
        std::int32_t key;
        std::uint32_t idOffset;
        std::int32_t timeOffset;
        std::uint32_t use;
    };
    static constexpr std::size_t kBlockRecords = 4096; // 64 KiB
    struct Block {
        std::int64_t firstId = 0;
        std::int64_t firstTime = 0;
        std::array<Record, kBlockRecords> records;
    };
    struct VersionUses {
        std::int64_t version = 0;
        std::uint32_t keys = 0;
    };

    static constexpr std::uint32_t kGone = 0xFFFFFFFF;
    // A slot holds a key's position in issue order modulo 2^positionBits_ (the kept records
    // span fewer), and above it a few bits of the key's hash, so most searches pass a slot of
    // another key without reading its record. The hash bits are never all ones: no slot in use
    // equals kEmptySlot.
    static constexpr std::uint32_t kEmptySlot = 0xFFFFFFFF;

    Record& RecordAt(std::uint64_t position);
    const Record& RecordAt(std::uint64_t position) const;
    const Block& BlockOf(std::uint64_t position) const;
    LiveKey KeyAt(std::uint64_t position) const;
    std::uint64_t PositionOf(std::uint32_t slotValue) const;
    std::uint32_t SlotValue(std::uint64_t position, std::int32_t key) const;
    std::uint32_t TagOf(std::int32_t key) const;
    int PositionBitsFor(std::uint64_t span) const;
    std::size_t HomeOf(std::int32_t key) const;
    // The slot holding `key`, or the empty slot where it would go.
    std::size_t SlotOf(std::int32_t key) const;
    void EraseSlot(std::size_t slot);
    void Rehash(std::size_t slots);
    void ShrinkIfSparse();

    void Append(std::int32_t key, const LiveKey& live, std::uint32_t use);
    void DropOldest(); // the record at front_, whatever it is
    std::uint32_t Use(std::int64_t version);
    void Release(std::uint32_t use);

    KeyHash hash_;
    std::deque<std::unique_ptr<Block>> blocks_; // blocks_[0] holds position firstBlock_ * kBlockRecords
    std::uint64_t firstBlock_ = 0;
    std::uint64_t front_ = 0; // position of the oldest record kept
    std::uint64_t back_ = 0;  // position the next record takes
    std::vector<std::uint32_t> slots_;
    int positionBits_ = 31;
    std::uint64_t reservedSpan_ = 0; // keys Reserve() was told of
    std::size_t size_ = 0;

    std::vector<VersionUses> versions_;
    std::vector<std::uint32_t> freeUses_;
    std::unordered_map<std::int64_t, std::uint32_t> versionSlots_;
    std::uint32_t lastUse_ = kGone;
    std::vector<std::int64_t> released_;
};

} // namespace service
