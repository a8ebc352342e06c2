// The voices' tables: the 128-key set the chord voice keeps, and the
// sounding notes found by channel and key, several tracks sharing one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "rows/key_set.hpp"
#include "rows/voice_table.hpp"

namespace quellaro {
namespace {

KeySet keys_of(std::initializer_list<int> keys) {
    KeySet set;
    for (int key : keys) set.set(static_cast<std::uint8_t>(key));
    return set;
}

std::vector<int> listed(const KeySet& set) {
    std::vector<int> keys;
    set.for_each([&keys](std::uint8_t key) { keys.push_back(key); });
    return keys;
}

struct KeyCase {
    std::vector<int> keys;  // rising
};

class KeySets : public testing::TestWithParam<KeyCase> {};

// Keys within one word, on both sides of its edge, and at the two ends.
INSTANTIATE_TEST_SUITE_P(KeySet, KeySets,
                         testing::Values(KeyCase{{60}}, KeyCase{{0, 127}}, KeyCase{{63, 64}}, KeyCase{{36, 40, 43, 48}},
                                         KeyCase{{64, 65, 100}}, KeyCase{{1, 2, 3, 62, 63}}));

TEST_P(KeySets, KnowsItsLowestHighestCountAndOrder) {
    const std::vector<int>& keys = GetParam().keys;
    KeySet set;
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) set.set(static_cast<std::uint8_t>(*it));
    EXPECT_EQ(set.lowest(), keys.front());
    EXPECT_EQ(set.highest(), keys.back());
    EXPECT_EQ(set.count(), keys.size());
    EXPECT_EQ(listed(set), keys);
    for (int key = 0; key < 128; ++key) {
        EXPECT_EQ(set.test(static_cast<std::uint8_t>(key)), std::count(keys.begin(), keys.end(), key) == 1) << key;
    }
    set.reset(static_cast<std::uint8_t>(keys.front()));
    EXPECT_EQ(set.count(), keys.size() - 1);
    if (keys.size() > 1) {
        EXPECT_EQ(set.lowest(), keys[1]);
    }
}

TEST(KeySet, CombinesAcrossBothWords) {
    const KeySet a = keys_of({10, 63, 64, 120});
    const KeySet b = keys_of({63, 64, 70});
    EXPECT_EQ(listed(a & b), (std::vector<int>{63, 64}));
    EXPECT_EQ(listed(a | b), (std::vector<int>{10, 63, 64, 70, 120}));
    EXPECT_EQ(listed(a & ~b), (std::vector<int>{10, 120}));
    EXPECT_TRUE((a & keys_of({0})).empty());
}

// A chord's shape laid over a key: within a word, over the edge between the words, and cut at the top.
TEST(KeySet, LaysBitsFromAKey) {
    EXPECT_EQ(listed(KeySet::of_bits(0b10010001, 60)), (std::vector<int>{60, 64, 67}));
    EXPECT_EQ(listed(KeySet::of_bits(0b101, 63)), (std::vector<int>{63, 65}));
    EXPECT_EQ(listed(KeySet::of_bits(0b1001, 0)), (std::vector<int>{0, 3}));
    EXPECT_EQ(listed(KeySet::of_bits(0b11, 127)), (std::vector<int>{127}));
    EXPECT_TRUE(KeySet::of_bits(0b1, 128).empty());
}

// Keys folded into one octave above a key: a chord's shape, however it is voiced.
TEST(KeySet, FoldsKeysIntoOneOctaveAboveAKey) {
    struct Case {
        std::initializer_list<int> keys;
        int at;
        unsigned shape;
    };
    const Case cases[] = {
        {{60}, 60, 0b1},
        {{60, 64, 67}, 60, 0b10010001},
        {{48, 64, 79, 84}, 48, 0b10010001},          // the same chord spread over three octaves
        {{0, 127}, 0, 0b10000001},                  // 127 is 10 octaves and 7 up
        {{60, 63, 70, 100, 127}, 60, 0b10010011001},  // across the words' border and past five octaves
        {{70, 71, 127}, 70, 0b1000000011},
        {{64, 65, 66}, 64, 0b111},                  // from the second word's first key
        {{100, 111, 112}, 100, 0b100000000001},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keys_of(c.keys).octave_folded(static_cast<std::uint8_t>(c.at)), c.shape) << "from " << c.at;
    }
}

NoteId note(std::uint16_t track, std::uint8_t channel, std::uint8_t key) {
    return note_id(NoteEvent{0, NoteEvent::Kind::start, track, channel, key, 100, 0});
}

// Three tracks strike one key on one channel: each note is its own, and
// ending one, from the middle of its chain or its ends, leaves the others.
TEST(SoundingNotes, TracksSharingAChannelAndKeyKeepTheirOwnNotes) {
    for (std::uint16_t ended : {0, 1, 2}) {
        SoundingNotes notes;
        for (std::uint16_t track = 0; track < 3; ++track) notes.sound(note(track, 4, 60), SoundingNote{track, track, false, 0});
        notes.sound(note(7, 4, 72), SoundingNote{2, 9, false, 0});
        SoundingNote was;
        ASSERT_TRUE(notes.silence(note(ended, 4, 60), was));
        EXPECT_EQ(was.serial, ended);  // the one ended, not another of its chain
        EXPECT_FALSE(notes.silence(note(ended, 4, 60), was));  // ended already
        EXPECT_FALSE(notes.silence(note(0, 5, 60), was));      // never struck
        EXPECT_EQ(notes.size(), 3u);
        EXPECT_EQ(notes.find(note(ended, 4, 60)), nullptr);
        for (std::uint16_t track = 0; track < 3; ++track) {
            if (track == ended) continue;
            const SoundingNote* found = notes.find(note(track, 4, 60));
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->serial, track);
        }
        EXPECT_EQ(notes.find(note(0, 5, 60)), nullptr);  // another channel
        std::vector<NoteId> all;
        notes.for_each([&all](NoteId id, const SoundingNote&) { all.push_back(id); });
        EXPECT_EQ(all.size(), 3u);
    }
}

// A note sounding again moves voice but keeps its row; ended notes free
// their places for new ones; the lowest and highest keys follow.
TEST(SoundingNotes, ReusesEndedPlacesAndFollowsTheOuterKeys) {
    SoundingNotes notes;
    SoundingNote was;
    notes.sound(note(1, 0, 50), SoundingNote{0, 1, false, 3});
    notes.sound(note(1, 0, 50), SoundingNote{2, 4, false, 8});
    EXPECT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes.find(note(1, 0, 50))->voice, 2u);
    EXPECT_EQ(notes.find(note(1, 0, 50))->struck_row, 3u);
    for (int round = 0; round < 3; ++round) {
        notes.sound(note(2, 1, 40), SoundingNote{1, 5, false, 0});
        notes.sound(note(3, 1, 90), SoundingNote{1, 6, false, 0});
        EXPECT_EQ(notes.lowest_key(), 40);
        EXPECT_EQ(notes.highest_key(), 90);
        notes.silence(note(2, 1, 40), was);
        notes.silence(note(3, 1, 90), was);
        EXPECT_EQ(notes.lowest_key(), 50);
        EXPECT_EQ(notes.highest_key(), 50);
    }
    std::size_t entries = 0;
    notes.for_each([&entries](NoteId, const SoundingNote&) { ++entries; });
    EXPECT_EQ(entries, 1u);
    notes.silence(note(1, 0, 50), was);
    EXPECT_TRUE(notes.empty());
}

}  // namespace
}  // namespace quellaro
