// Packet groups, their order and duplicates, and the account of the packets written: packets
// made here, fed as inputs would feed them.
#include "PacketGroups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>

#include "CcsdsPacketHeader.h"
#include "PdsAccount.h"
#include "PdsName.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Pkt {
  std::uint32_t apid;
  std::uint32_t flags;  // ccsds sequence flags
  std::uint32_t seq;
  std::uint32_t millis;  // time code: day 23109, this millisecond
  std::uint32_t size = 20;
  std::uint8_t fill = 0xAB;  // every byte after the headers
  bool timed = true;         // a standalone or first packet: with a secondary header
  std::uint32_t days = 23109, micros = 0;
};

// One letter for each sequence flag keeps the packet tables below readable: F, C, L is a whole
// group of three, and S is a group of one.
const std::uint32_t S = ccsds::UNSEGMENTED, F = ccsds::FIRST_SEGMENT,
                    C = ccsds::CONTINUATION_SEGMENT, L = ccsds::LAST_SEGMENT;

Bytes bytesOf(const Pkt& p) {
  Bytes b(p.size, p.fill);
  ccsds::PacketHeader h{};
  h.shFlag = (p.flags == S || p.flags == F) && p.timed ? 1 : 0;
  h.apid = p.apid;
  h.seqFlags = p.flags;
  h.seqCount = p.seq;
  h.length = p.size - 7;
  h.timeDays = p.days;
  h.timeMillisec = p.millis;
  h.timeMicrosec = p.micros;
  if (h.shFlag)
    ccsds::encode(h, b.data());
  else
    ccsds::encodePrimary(h, b.data());
  return b;
}

// Each input is one source, its packets laid end to end; with `held`, only each packet's first
// `held` bytes are in memory, as in a table of headers.
void addInput(pds::GroupIndex& index, std::uint32_t input, const std::vector<Pkt>& packets,
              std::uint32_t held = pds::PacketRef::WHOLE) {
  index.beginInput();
  std::uint64_t offset = 0;
  for (const Pkt& p : packets) {
    Bytes b = bytesOf(p);
    if (held < b.size()) {
      b.resize(held);
      b.shrink_to_fit();
    }
    pds::PacketRef ref;
    ref.bytes = b.data();
    ref.size = p.size;
    ref.held = held;
    ref.offset = offset;
    ref.source = input;
    index.add(ref);
    offset += p.size;
  }
  index.endInput();
}

// The plan of one data set as "apid/firstSeq/packets" per group, and the fill byte of each
// group's first packet.
std::vector<std::string> planOf(const std::vector<std::vector<Pkt>>& inputs,
                                pds::SetPlan* whole = nullptr, Bytes* fills = nullptr) {
  pds::GroupIndex index;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    addInput(index, static_cast<std::uint32_t>(i), inputs[i]);
  }
  const std::vector<pds::SetPlan> plans = pds::planSets(index, pds::TimeRange());
  EXPECT_EQ(plans.size(), 1u);
  std::vector<std::string> order;
  for (std::uint32_t g : plans.at(0).order) {
    const pds::Group& group = index.group(g);
    order.push_back(std::to_string(group.apid) + "/" + std::to_string(group.firstSeq) + "/" +
                    std::to_string(group.packets));
    if (fills != nullptr) {
      // Each input's packets lie end to end in a source of the input's number.
      const pds::Piece first = group.first();
      std::uint64_t at = 0;
      for (const Pkt& p : inputs[first.source]) {
        if (at == first.offset) fills->push_back(p.fill);
        at += p.size;
      }
    }
  }
  if (whole != nullptr) *whole = plans[0];
  return order;
}

// "11/0/1", "11/1/1", ... for sequence counts first to end - 1, modulo 16 384.
std::vector<std::string> standalones(std::uint32_t apid, std::uint32_t first, std::uint32_t end) {
  std::vector<std::string> names;
  for (std::uint32_t k = first; k < end; ++k) {
    names.push_back(std::to_string(apid) + "/" + std::to_string(k % 16384) + "/1");
  }
  return names;
}

TEST(PacketGroupsTest, OrdersByTimeThenVIIRSEngineeringAndDayNightBandFirst) {
  // Four groups share millisecond 20, so the tie rules decide among them: 826 first, then 821,
  // then the others by ascending APID, 5 before 800. The groups at 10 and 30 show that time comes
  // before APID, and that arrival order does not count.
  const std::vector<Pkt> stream = {{800, S, 1, 20}, {5, S, 1, 20},  {821, F, 1, 20},
                                   {821, C, 2, 0},  {821, L, 3, 0}, {826, S, 1, 20},
                                   {800, S, 0, 10}, {5, S, 2, 30}};
  EXPECT_EQ(planOf({stream}), (std::vector<std::string>{"800/0/1", "826/1/1", "821/1/3", "5/1/1",
                                                        "800/1/1", "5/2/1"}));
}

TEST(PacketGroupsTest, OverlappingInputsInAnyOrderGiveOneCopyOfEachGroup) {
  const std::vector<Pkt> a = {{11, S, 1, 1}, {11, S, 2, 2}, {11, S, 3, 3}, {11, S, 4, 4}};
  const std::vector<Pkt> b = {{11, S, 3, 3}, {11, S, 4, 4}, {11, S, 5, 5}, {11, S, 6, 6}};
  const std::vector<std::string> expected = {"11/1/1", "11/2/1", "11/3/1",
                                             "11/4/1", "11/5/1", "11/6/1"};
  // Input a is given twice, so exact repeats are tested along with partial overlaps.
  std::vector<std::vector<Pkt>> inputs = {a, b, a};
  // next_permutation reaches each arrangement only if it starts from the sorted one, and it needs
  // the same comparison as the sort. The two copies of a compare equal, which leaves three
  // distinct orders.
  std::sort(inputs.begin(), inputs.end(), [](const std::vector<Pkt>& x, const std::vector<Pkt>& y) {
    return x[0].seq < y[0].seq;
  });
  do {
    pds::SetPlan plan;
    EXPECT_EQ(planOf(inputs, &plan), expected);
    // Twelve packets go in and six differ, so six are duplicates whichever input comes first.
    EXPECT_EQ(plan.tallies[11].duplicatePackets, 6u);
    EXPECT_EQ(plan.tallies[11].incomplete, 0u);
  } while (std::next_permutation(
      inputs.begin(), inputs.end(),
      [](const std::vector<Pkt>& x, const std::vector<Pkt>& y) { return x[0].seq < y[0].seq; }));
}

TEST(PacketGroupsTest, KeepsTheMostCompleteCopyAndIncompleteGroupsInTheirPlace) {
  // The first input lost the last segment of the group at 10; the second has it whole. The
  // group at 30 is cut off at the end of both.
  const std::vector<Pkt> cut = {{826, F, 1, 10}, {826, C, 2, 0}, {826, S, 3, 20}, {826, F, 4, 30}};
  const std::vector<Pkt> whole = {
      {826, F, 1, 10}, {826, C, 2, 0}, {826, L, 3, 0}, {826, F, 4, 30}, {826, C, 5, 0}};
  // Both orders are tried, because the fuller copy must win whether it arrives before or after the
  // poorer one.
  for (const auto& inputs :
       {std::vector<std::vector<Pkt>>{cut, whole}, std::vector<std::vector<Pkt>>{whole, cut}}) {
    pds::SetPlan plan;
    EXPECT_EQ(planOf(inputs, &plan), (std::vector<std::string>{"826/1/3", "826/3/1", "826/4/2"}));
    // The two groups dropped are those of the cut input at 10 and at 30, with 2 + 1 = 3 packets.
    EXPECT_EQ(plan.tallies[826].duplicateGroups, 2u);
    EXPECT_EQ(plan.tallies[826].duplicatePackets, 3u);
    // The group at 30 is kept with two packets but has no last segment in either input. The cut
    // copy at 10 does not count, since a whole one replaced it.
    EXPECT_EQ(plan.tallies[826].incomplete, 1u);
  }
}

TEST(PacketGroupsTest, ContinuationsWithoutTheirFirstSegment) {
  const std::vector<Pkt> whole = {
      {821, F, 1, 10}, {821, C, 2, 0}, {821, L, 3, 0}, {821, F, 4, 20}, {821, L, 5, 0}};
  // Starts inside the group at 10, which the first input holds whole: a duplicate.
  const std::vector<Pkt> midGroup = {
      {821, C, 2, 0}, {821, L, 3, 0}, {821, F, 4, 20}, {821, L, 5, 0}};
  // Lost the first segment of a group no input has: kept after the group before it.
  const std::vector<Pkt> lostFirst = {
      {821, C, 7, 0}, {821, L, 8, 0}, {821, F, 9, 40}, {821, L, 10, 0}};
  pds::SetPlan plan;
  // The input that starts inside a group comes first here, so its headless packets are met before
  // the whole group they belong to. The second call below reverses the order and must give the
  // same plan.
  EXPECT_EQ(planOf({midGroup, lostFirst, whole}, &plan),
            (std::vector<std::string>{"821/1/3", "821/4/2", "821/7/2", "821/9/2"}));
  // Two packets are the headless 2 and 3, and two are the repeated group 4 and 5.
  EXPECT_EQ(plan.tallies[821].duplicatePackets, 2u + 2u);
  // This is the group at 7, which has its last segment but lost its first.
  EXPECT_EQ(plan.tallies[821].incomplete, 1u);
  EXPECT_EQ(planOf({whole, lostFirst, midGroup}),
            (std::vector<std::string>{"821/1/3", "821/4/2", "821/7/2", "821/9/2"}));
}

// A code that names no time orders nothing: its group keeps its place in its input, after the
// group of its APID before it, and is counted. Without a range no time is left out, the
// largest code included.
TEST(PacketGroupsTest, TimeCodesThatNameNoTimeKeepTheirGroupsInInputOrder) {
  EXPECT_TRUE(pds::TimeRange().holds(~pds::CdsTime(0)));
  const struct {
    const char* why;
    std::uint32_t days, millis, micros;
  } codes[] = {
      {"every bit set", 0xFFFF, 0xFFFFFFFF, 0xFFFF},
      {"a millisecond past the longest day", 23109, 86401000, 0},
      {"a microsecond past the millisecond", 23109, 5, 1000},
  };
  for (const auto& c : codes) {
    SCOPED_TRACE(c.why);
    Pkt bad{11, S, 2, c.millis};
    bad.days = c.days;
    bad.micros = c.micros;
    pds::SetPlan plan;
    EXPECT_EQ(planOf({{{11, S, 1, 10}, bad, {11, S, 3, 5}, {11, S, 4, 30}}}, &plan),
              (std::vector<std::string>{"11/3/1", "11/1/1", "11/2/1", "11/4/1"}));
    EXPECT_EQ(plan.tallies[11].invalidTimeCodes, 1u);
    EXPECT_EQ(plan.tallies[11].duplicatePackets, 0u);
  }
}

// Groups that share a time (no secondary header, or a clock that stands) keep their input
// order when their counter comes round, and none is taken for a duplicate.
TEST(PacketGroupsTest, GroupsOfOneTimeKeepTheirOrderWhenTheCounterComesRound) {
  for (const bool timed : {false, true}) {
    SCOPED_TRACE(timed ? "a standing clock" : "no secondary header");
    std::vector<Pkt> stream;
    for (std::uint32_t k = 0; k < 20000; ++k) {
      stream.push_back({11, S, k % 16384, 5});
      stream.back().timed = timed;
    }
    pds::SetPlan plan;
    EXPECT_EQ(planOf({stream}, &plan), standalones(11, 0, 20000));
    EXPECT_EQ(plan.tallies[11].duplicatePackets, 0u);
  }
}

// Within one input a group repeats an equal one fewer than 16 384 packets of its APID earlier
// (an input that holds a stretch twice); byte-equal groups a whole turn apart are both kept.
TEST(PacketGroupsTest, RepeatsWithinAnInputAreDuplicatesAndAWholeTurnIsNot) {
  std::vector<Pkt> repeated;
  for (std::uint32_t k = 0; k < 100; ++k) repeated.push_back({11, S, k, 0, 20, 0xAB, false});
  for (std::uint32_t k = 50; k < 150; ++k) repeated.push_back({11, S, k, 0, 20, 0xAB, false});
  pds::SetPlan plan;
  EXPECT_EQ(planOf({repeated}, &plan), standalones(11, 0, 150));
  EXPECT_EQ(plan.tallies[11].duplicatePackets, 50u);

  std::vector<Pkt> turn;
  for (std::uint32_t k = 0; k <= 16384; ++k) turn.push_back({11, S, k % 16384, 0, 20, 0xAB, false});
  EXPECT_EQ(planOf({turn}, &plan), standalones(11, 0, 16385));
  EXPECT_EQ(plan.tallies[11].duplicatePackets, 0u);
}

// Two inputs whose copies of a group differ: the same copy is chosen in either order, and the
// choice is counted.
TEST(PacketGroupsTest, UnequalCopiesAreChosenByContentInAnyOrder) {
  std::vector<Pkt> a, b;
  for (std::uint32_t k = 1; k <= 6; ++k) {
    a.push_back({11, S, k, k});
    b.push_back({11, S, k, k});
  }
  a[4].fill = 0x11;
  b[4].fill = 0x22;
  Bytes first, second;
  pds::SetPlan plan;
  EXPECT_EQ(planOf({a, b}, &plan, &first), standalones(11, 1, 7));
  EXPECT_EQ(plan.tallies[11].unequalCopies, 1u);
  EXPECT_EQ(plan.tallies[11].duplicatePackets, 6u);
  EXPECT_EQ(planOf({b, a}, nullptr, &second), standalones(11, 1, 7));
  EXPECT_EQ(first, second);
  // Equal copies are no disagreement.
  EXPECT_EQ(planOf({a, a}, &plan), standalones(11, 1, 7));
  EXPECT_EQ(plan.tallies[11].unequalCopies, 0u);
}

// An index of headers alone reads no byte past them (the sanitizers see the buffers end there),
// and copies that differ only after their headers are then equal.
TEST(PacketGroupsTest, AnIndexOfHeadersAloneReadsOnlyTheHeaders) {
  std::vector<Pkt> a, b;
  for (std::uint32_t k = 1; k <= 4; ++k) {
    a.push_back({11, S, k, k, 4000, 0x11});
    b.push_back({11, S, k, k, 4000, 0x22});
  }
  pds::GroupIndex index;
  addInput(index, 0, a, ccsds::TIMED_HEADER_BYTES);
  addInput(index, 1, b, ccsds::TIMED_HEADER_BYTES);
  const std::vector<pds::SetPlan> plans = pds::planSets(index, pds::TimeRange());
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0].order.size(), 4u);
  EXPECT_EQ(plans[0].tallies.at(11).duplicatePackets, 4u);
  EXPECT_EQ(plans[0].tallies.at(11).unequalCopies, 0u);
  EXPECT_EQ(index.group(plans[0].order[0]).time, pds::makeCds(23109, 1, 0));
}

// Runs of continuation packets without their first segment that share only their first count
// are no copies of each other: each keeps the packet only it has.
TEST(PacketGroupsTest, OrphanRunsAreKeyedOnTheirWholeRunOfCounts) {
  const std::vector<Pkt> a = {{821, C, 7, 0}, {821, C, 8, 0}, {821, F, 10, 40}, {821, L, 11, 0}};
  const std::vector<Pkt> b = {{821, C, 7, 0}, {821, L, 9, 0}, {821, F, 10, 40}, {821, L, 11, 0}};
  for (const auto& inputs :
       {std::vector<std::vector<Pkt>>{a, b}, std::vector<std::vector<Pkt>>{b, a}}) {
    pds::SetPlan plan;
    EXPECT_EQ(planOf(inputs, &plan), (std::vector<std::string>{"821/7/2", "821/7/2", "821/10/2"}));
    EXPECT_EQ(plan.tallies[821].duplicatePackets, 2u);
    EXPECT_EQ(plan.tallies[821].incomplete, 2u);
  }
  // The same run of counts twice is one run.
  pds::SetPlan plan;
  EXPECT_EQ(planOf({a, a}, &plan), (std::vector<std::string>{"821/7/2", "821/10/2"}));
  EXPECT_EQ(plan.tallies[821].duplicatePackets, 4u);
}

TEST(PacketGroupsTest, LeavesOutGroupsOutsideTheTimeRange) {
  pds::GroupIndex index;
  addInput(index, 0, {{11, S, 1, 1}, {11, S, 2, 2}, {11, S, 3, 3}});
  pds::TimeRange range;
  range.from = pds::makeCds(23109, 2, 0);
  range.to = pds::makeCds(23109, 3, 0);
  range.toGiven = true;
  const std::vector<pds::SetPlan> plans = pds::planSets(index, range);
  ASSERT_EQ(plans.size(), 1u);
  ASSERT_EQ(plans[0].order.size(), 1u);
  EXPECT_EQ(index.group(plans[0].order[0]).firstSeq, 2u);
}

// 65 538 packets of the largest size in one run of bytes: the group's length passes 4 GiB.
TEST(PacketGroupsTest, AGroupPastFourGibibytesKeepsItsLength) {
  const std::uint32_t packets = 65538, size = 65542;
  pds::GroupIndex index;
  index.beginInput();
  Bytes b;
  for (std::uint32_t k = 0; k < packets; ++k) {
    b = bytesOf({826, k == 0 ? F : k + 1 == packets ? L : C, k % 16384, 5, size});
    pds::PacketRef ref;
    ref.bytes = b.data();
    ref.size = size;
    ref.offset = std::uint64_t(k) * size;
    index.add(ref);
  }
  index.endInput();
  ASSERT_EQ(index.size(), 1u);
  const std::vector<pds::Piece> pieces = index.pieces(0);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].length, std::uint64_t(packets) * size);
  EXPECT_EQ(index.group(0).kind, pds::Group::COMPLETE);
}

TEST(PdsAccountTest, GapsAreStepsOtherThanOneModulo16384) {
  pds::Account account;
  std::uint64_t offset = 0;
  // Sequence counts have 14 bits, so the step from 16383 to 0 is no gap. The step from 0 to 5 is
  // one, and the packets of APID 8 in between must not disturb it, as each APID has its own count.
  for (const Pkt& p : std::vector<Pkt>{{0, S, 16382, 1},
                                       {0, S, 16383, 2},
                                       {0, S, 0, 3},
                                       {8, S, 7, 3},
                                       {0, S, 5, 4},
                                       {8, S, 8, 5}}) {
    const Bytes b = bytesOf(p);
    // The last argument marks a packet with a length discrepancy. Both packets of APID 8 are
    // marked, and their sequence counts, 7 and 8, come back in the list checked below.
    account.add(b.data(), b.size(), offset, 0, p.apid == 8);
    offset += b.size();
  }
  pds::Record r;
  // The map gives virtual channel 0 to APID 0 and has no entry for APID 8, whose list of channels
  // therefore stays empty.
  account.fill(r, 159, {{0, {0}}});
  ASSERT_EQ(r.apids.size(), 2u);
  const pds::ApidEntry& a = r.apids[0];
  EXPECT_EQ(a.apid, 0u);
  EXPECT_EQ(a.vcids, (std::vector<pds::Vcid>{{159, 0}}));
  ASSERT_EQ(a.gaps.size(), 1u);
  // Counts 1 to 4 are missing. The gap's offset is that of the packet after it, the fifth of 20
  // bytes each: 4 * 20 = 80.
  EXPECT_EQ(a.gaps[0].firstMissing, 1u);
  EXPECT_EQ(a.gaps[0].missed, 4u);
  EXPECT_EQ(a.gaps[0].offset, 80u);
  // The times on the two sides of the gap are those of counts 0 and 5 of this APID.
  EXPECT_EQ(a.gaps[0].preTime, pds::makeCds(23109, 3, 0));
  EXPECT_EQ(a.gaps[0].postTime, pds::makeCds(23109, 4, 0));
  EXPECT_EQ(a.firstPacket, pds::makeCds(23109, 1, 0));
  EXPECT_EQ(a.lastPacket, pds::makeCds(23109, 4, 0));
  EXPECT_EQ(r.apids[1].firstOffset, 60u);
  EXPECT_TRUE(r.apids[1].vcids.empty());
  EXPECT_EQ(r.apids[1].lengthDiscrepancies, (std::vector<std::uint32_t>{7, 8}));
  EXPECT_EQ(r.packets, 6u);
  EXPECT_EQ(r.octets, 120u);
  EXPECT_EQ(r.discontinuities, 1u);
  EXPECT_EQ(r.lengthDiscrepancies, 2u);
}

// A counter that stays put, as telemetry's can, repeats: no gap, no packet missing, and the
// step after it counts from the repeated value.
TEST(PdsAccountTest, ARepeatedCountIsARepeatNotAGap) {
  pds::Account account;
  std::uint64_t offset = 0;
  std::uint32_t millis = 0;
  for (std::uint32_t seq : {77u, 77u, 77u, 78u, 78u, 80u}) {
    const Bytes b = bytesOf({1290, S, seq, ++millis});
    account.add(b.data(), b.size(), offset, 0, false);
    offset += b.size();
  }
  pds::Record r;
  account.fill(r, 159, {{1290, {6}}});
  ASSERT_EQ(r.apids.size(), 1u);
  ASSERT_EQ(r.apids[0].gaps.size(), 1u);
  EXPECT_EQ(r.apids[0].gaps[0].firstMissing, 79u);
  EXPECT_EQ(r.apids[0].gaps[0].missed, 1u);
  EXPECT_EQ(r.apids[0].gaps[0].offset, 100u);
  EXPECT_EQ(r.discontinuities, 1u);
  EXPECT_EQ(r.packets, 6u);
}

TEST(PdsNameTest, NamesFollowTheLevelZeroPattern) {
  // The fields are year, day of year, hour, minute and second, which appear after the T as 21,
  // 099, 05, 14 and 20.
  const pds::Created created{2021, 99, 5, 14, 20};
  EXPECT_EQ(pds::fileName(159, 11, pds::nameField("SPACECRAFT", "DIARY", true), created, 1),
            "P1590011AAAAAAAAAAAAAT21099051420001.PDS");
  // The name field has 13 characters: shorter names are filled up with A, longer ones are cut, and
  // lower case becomes upper case. VIIRS and DIAGNOSTIC make 15 characters, so the last two go.
  EXPECT_EQ(pds::nameField("VIIRS", "SCIENCE", false), "VIIRSSCIENCEA");
  EXPECT_EQ(pds::nameField("CrIS", "SCIENCE", false), "CRISSCIENCEAA");
  EXPECT_EQ(pds::nameField("VIIRS", "DIAGNOSTIC", false), "VIIRSDIAGNOST");
  // The first number has three digits in the name, so 1000 is refused instead of shifting the
  // fields after it.
  EXPECT_THROW(pds::fileName(1000, 0, "AAAAAAAAAAAAA", created, 0), std::invalid_argument);
}

}  // namespace
