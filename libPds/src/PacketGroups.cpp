#include "PacketGroups.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <stdexcept>
#include <tuple>

#include "CcsdsPacketHeader.h"
#include "TimeText.h"

namespace pds {

static_assert(sizeof(Group) == 56, "the index holds a group in 56 bytes");

std::uint32_t GroupIndex::append(const Group& group) {
  if (size_ == UINT32_MAX) throw std::length_error("more than 4 294 967 295 packet groups");
  // A new block starts at each multiple of BLOCK: group 65536 is slot 0 of block 1. Existing
  // groups never move, so references from at() survive later appends.
  if (size_ % BLOCK == 0) blocks_.emplace_back(new Group[BLOCK]);
  at(size_) = group;
  return size_++;
}

void GroupIndex::beginInput() {
  open_.clear();
  waiting_.clear();
  apids_.clear();
  noTime_.clear();
}

void GroupIndex::endInput() {
  // Groups of later inputs have higher numbers: sorted here, the list stays sorted.
  std::sort(discrepancies_.begin(), discrepancies_.end());
  open_.clear();
  waiting_.clear();
  apids_.clear();
}

// A group left open ends incomplete; a run of orphans needs no closing.
void GroupIndex::close(std::uint16_t apid) { open_.erase(apid); }

// The turn of a group of the APID that begins at its packet-th packet in the input: 0 for the
// first of a run of its time, else the turn of the last group of the run, one more when its
// counter came round (a first count not above that group's), or the turn of an equal group
// fewer than 16 384 packets earlier, which it repeats.
std::uint32_t GroupIndex::turnOf(ApidState& a, CdsTime time, std::uint16_t seq,
                                 std::uint64_t packet) {
  if (!a.timeKnown || time != a.time) {
    a.timeKnown = true;
    a.time = time;
    a.turn = 0;
    a.lastSeq = seq;
    a.runStart = packet;
    a.runStartSeq = seq;
    if (a.runLong) a.seen.clear();
    a.runLong = false;
    return 0;
  }
  if (!a.runLong) {
    a.seen[a.runStartSeq] = {0, a.runStart};
    a.runLong = true;
  }
  const auto seen = a.seen.find(seq);
  if (seen != a.seen.end() && packet - seen->second.packet < SEQUENCE_COUNTS) {
    a.turn = seen->second.turn;
  } else if (seq <= a.lastSeq) {
    ++a.turn;
  }
  a.lastSeq = seq;
  a.seen[seq] = {a.turn, packet};
  return a.turn;
}

void GroupIndex::add(const PacketRef& p) {
  const ccsds::PacketHeader h = ccsds::decodePrimary(p.bytes);
  const std::uint32_t held = std::min(p.held, p.size);
  const std::uint16_t apid = static_cast<std::uint16_t>(h.apid);
  const std::uint16_t seq = static_cast<std::uint16_t>(h.seqCount);
  if (p.dataSet >= dataSets_) dataSets_ = static_cast<std::uint16_t>(p.dataSet + 1);
  const bool starts = h.seqFlags == ccsds::UNSEGMENTED || h.seqFlags == ccsds::FIRST_SEGMENT;
  ApidState& state = apids_[apid];
  const std::uint64_t packet = state.packets++;

  std::uint32_t g;
  auto open = open_.find(apid);
  if (starts) {
    if (open != open_.end()) close(apid);
    Group group;
    const bool coded = held >= ccsds::TIMED_HEADER_BYTES && h.shFlag == 1;
    const CdsTime code = coded ? readCds(p.bytes + ccsds::PRIMARY_HEADER_BYTES) : 0;
    const bool timed =
        coded && TimeText::validTimeCode(cdsDay(code), cdsMillis(code), cdsMicros(code));
    group.time = timed ? code : state.time;
    group.turn = turnOf(state, group.time, seq, packet);
    group.firstOffset = p.offset;
    group.firstLength = p.size;
    group.firstSource = p.source;
    group.packets = 1;
    group.dataSet = p.dataSet;
    group.apid = apid;
    group.firstSeq = group.lastSeq = seq;
    group.kind = h.seqFlags == ccsds::UNSEGMENTED ? Group::COMPLETE : Group::INCOMPLETE;
    // Every byte of every packet is hashed once, where it is read anyway; XXH3 costs little
    // beside the read. Benchmark: make bench (mkpds export).
    group.content = XXH3_64bits(p.bytes, held);
    if (coded && !timed) {
      group.flags |= Group::NO_TIME;
      NoTime& n = noTime_[apid];
      if (n.groups++ == 0) {
        n.code = code;
        n.first = group.first();
      }
    }
    g = append(group);
    if (group.kind == Group::INCOMPLETE) open_[apid] = {g, false};
    auto waiting = waiting_.find(apid);
    if (waiting != waiting_.end()) {
      for (std::uint32_t orphan : waiting->second) {
        at(orphan).time = group.time;
        at(orphan).turn = group.turn;
        at(orphan).nextSeq = seq;
        at(orphan).flags |= Group::NEXT_KNOWN;
      }
      waiting_.erase(waiting);
    }
  } else {
    if (open == open_.end()) {
      Group group;
      group.firstOffset = p.offset;
      group.firstSource = p.source;
      group.dataSet = p.dataSet;
      group.apid = apid;
      group.firstSeq = seq;
      group.kind = Group::ORPHAN;
      g = append(group);
      open = open_.emplace(apid, Open{g, true}).first;
      waiting_[apid].push_back(g);
    }
    g = open->second.group;
    Group& group = at(g);
    if (group.morePieces()) {
      Piece& last = extra_[g].back();
      if (last.source == p.source && last.offset + last.length == p.offset) {
        last.length += p.size;
      } else {
        extra_[g].push_back({p.offset, p.size, p.source});
      }
    } else if (group.firstSource == p.source && group.firstOffset + group.firstLength == p.offset) {
      group.firstLength += p.size;
    } else {
      group.flags |= Group::MORE_PIECES;
      extra_[g].push_back({p.offset, p.size, p.source});
    }
    group.content = XXH3_64bits_withSeed(p.bytes, held, group.content);
    ++group.packets;
    group.lastSeq = seq;
    if (h.seqFlags == ccsds::LAST_SEGMENT) {
      if (group.kind == Group::INCOMPLETE) group.kind = Group::COMPLETE;
      close(apid);
    }
  }
  if (p.lengthDiscrepancy) {
    discrepancies_.emplace_back(g, seq);
    at(g).flags |= Group::DISCREPANT;
  }
}

std::vector<Piece> GroupIndex::pieces(std::uint32_t g) const {
  std::vector<Piece> all{group(g).first()};
  if (group(g).morePieces()) {
    const std::vector<Piece>& more = extra_.at(g);
    all.insert(all.end(), more.begin(), more.end());
  }
  return all;
}

std::vector<std::uint16_t> GroupIndex::lengthDiscrepancies(std::uint32_t g) const {
  std::vector<std::uint16_t> seqs;
  const auto from = std::lower_bound(discrepancies_.begin(), discrepancies_.end(),
                                     std::make_pair(g, std::uint16_t(0)));
  for (auto d = from; d != discrepancies_.end() && d->first == g; ++d) seqs.push_back(d->second);
  return seqs;
}

namespace {

// The place of a group among the others of its data set.
std::tuple<CdsTime, std::uint32_t, std::uint32_t, std::uint16_t> placeOf(const Group& g) {
  return std::make_tuple(g.time, apidRank(g.apid), g.turn, g.firstSeq);
}

// Among groups of the same place, the one kept first: complete, then more packets, then without
// length discrepancies, then by content, then the first given (whose bytes are the same).
std::tuple<int, std::uint32_t, int, std::uint64_t, std::uint32_t> preferenceOf(
    const Group& g, std::uint32_t index) {
  return std::make_tuple(g.kind == Group::COMPLETE ? 0 : 1, ~g.packets,
                         (g.flags & Group::DISCREPANT) != 0 ? 1 : 0, g.content, index);
}

// Whether a copy dropped for the kept group disagrees with it: of the same length, other bytes.
bool disagrees(const Group& kept, const Group& copy) {
  return copy.kind == kept.kind && copy.packets == kept.packets && copy.content != kept.content;
}

// Whether a run's sequence counts follow each other: then its first count and length name
// them all.
bool consecutive(const Group& g) {
  return ((g.lastSeq - g.firstSeq) & (SEQUENCE_COUNTS - 1)) + 1u == g.packets;
}

SetPlan planSet(const GroupIndex& index, std::uint16_t set, std::vector<std::uint32_t>& timed,
                std::vector<std::uint32_t>& orphans) {
  SetPlan plan;
  plan.dataSet = set;
  auto before = [&](std::uint32_t a, std::uint32_t b) {
    const Group& ga = index.group(a);
    const Group& gb = index.group(b);
    if (placeOf(ga) != placeOf(gb)) return placeOf(ga) < placeOf(gb);
    return preferenceOf(ga, a) < preferenceOf(gb, b);
  };
  std::sort(timed.begin(), timed.end(), before);

  std::vector<std::uint32_t> kept;
  kept.reserve(timed.size());
  bool disagreed = false;  // a copy of the group kept last disagrees with it
  for (std::uint32_t g : timed) {
    const Group& group = index.group(g);
    if (!kept.empty() && placeOf(index.group(kept.back())) == placeOf(group)) {
      ApidTally& t = plan.tallies[group.apid];
      ++t.duplicateGroups;
      t.duplicatePackets += group.packets;
      if (!disagreed && disagrees(index.group(kept.back()), group)) {
        disagreed = true;
        ++t.unequalCopies;
      }
      continue;
    }
    kept.push_back(g);
    disagreed = false;
    ApidTally& t = plan.tallies[group.apid];
    if (group.kind != Group::COMPLETE) ++t.incomplete;
    if (group.noTime()) ++t.invalidTimeCodes;
  }

  // Each orphan goes after the kept group of its APID that precedes the group after it in its
  // input: the group it continues, or one before the gap it fills.
  std::map<std::uint16_t, std::vector<std::uint32_t>> positions;  // per APID, in kept
  for (std::uint32_t k = 0; k < kept.size(); ++k) positions[index.group(kept[k]).apid].push_back(k);
  struct Placed {
    std::size_t after;  // 0: before every kept group, else position + 1
    std::uint16_t firstSeq;
    std::uint32_t packets;
    std::uint32_t index;
  };
  std::vector<Placed> placed;
  for (std::uint32_t o : orphans) {
    const Group& orphan = index.group(o);
    const std::vector<std::uint32_t>& mine = positions[orphan.apid];
    std::size_t n = mine.size();
    if (orphan.nextKnown()) {
      const auto next =
          std::make_tuple(orphan.time, apidRank(orphan.apid), orphan.turn, orphan.nextSeq);
      n = static_cast<std::size_t>(std::partition_point(mine.begin(), mine.end(),
                                                        [&](std::size_t k) {
                                                          return placeOf(index.group(kept[k])) <
                                                                 next;
                                                        }) -
                                   mine.begin());
    }
    ApidTally& t = plan.tallies[orphan.apid];
    if (n > 0) {
      const Group& holder = index.group(kept[mine[n - 1]]);
      if (holder.holds(orphan.firstSeq) && holder.holds(orphan.lastSeq)) {
        ++t.duplicateGroups;
        t.duplicatePackets += orphan.packets;
        continue;
      }
    }
    placed.push_back({n > 0 ? mine[n - 1] + 1 : 0, orphan.firstSeq, orphan.packets, o});
  }
  // Runs of the same place and counts lie together, the one chosen by content first.
  auto keyOf = [&](const Placed& p) {
    const Group& o = index.group(p.index);
    return std::make_tuple(p.after, o.apid, p.firstSeq, ~p.packets, o.lastSeq, o.content, p.index);
  };
  std::sort(placed.begin(), placed.end(),
            [&](const Placed& a, const Placed& b) { return keyOf(a) < keyOf(b); });

  plan.order.reserve(kept.size() + placed.size());
  std::size_t p = 0;
  const Placed* last = nullptr;
  bool orphanDisagreed = false;
  for (std::size_t k = 0; k <= kept.size(); ++k) {
    for (; p < placed.size() && placed[p].after == k; ++p) {
      const Group& orphan = index.group(placed[p].index);
      if (last != nullptr && last->after == k) {
        const Group& chosen = index.group(last->index);
        // The same counts: consecutive ones named by the first and the length, others only by
        // the same bytes.
        if (chosen.apid == orphan.apid && chosen.firstSeq == orphan.firstSeq &&
            chosen.packets == orphan.packets && chosen.lastSeq == orphan.lastSeq &&
            (consecutive(orphan) || chosen.content == orphan.content)) {
          ApidTally& t = plan.tallies[orphan.apid];
          ++t.duplicateGroups;
          t.duplicatePackets += orphan.packets;
          if (!orphanDisagreed && disagrees(chosen, orphan)) {
            orphanDisagreed = true;
            ++t.unequalCopies;
          }
          continue;
        }
      }
      last = &placed[p];
      orphanDisagreed = false;
      ++plan.tallies[orphan.apid].incomplete;
      plan.order.push_back(placed[p].index);
    }
    if (k < kept.size()) plan.order.push_back(kept[k]);
  }
  return plan;
}

}  // namespace

std::vector<SetPlan> planSets(const GroupIndex& index, const TimeRange& range) {
  std::vector<std::vector<std::uint32_t>> timed(index.dataSets()), orphans(index.dataSets());
  for (std::uint32_t g = 0; g < index.size(); ++g) {
    const Group& group = index.group(g);
    const bool inRange =
        group.kind == Group::ORPHAN && !group.nextKnown() ? range.whole() : range.holds(group.time);
    if (!inRange) continue;
    (group.kind == Group::ORPHAN ? orphans : timed)[group.dataSet].push_back(g);
  }
  std::vector<SetPlan> plans;
  for (std::uint16_t s = 0; s < index.dataSets(); ++s) {
    if (timed[s].empty() && orphans[s].empty()) continue;
    plans.push_back(planSet(index, s, timed[s], orphans[s]));
    std::vector<std::uint32_t>().swap(timed[s]);
  }
  return plans;
}

}  // namespace pds
