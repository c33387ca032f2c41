#include "memdata/MemData_Blob.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "rtl/SysUtils.h"

namespace {

struct Releaser {
  void operator()(TSharedObject* o) const { TSharedObject::Free(o); }
};
using BlobPtr = std::unique_ptr<TBlob, Releaser>;

BlobPtr NewBlob(bool unicode = false) {
  return BlobPtr(new TBlob(unicode));
}

// A blob whose chain holds exactly these parts, each piece with `spare` bytes of room beyond
// its content (an empty part gives an empty piece).
BlobPtr Chain(std::vector<std::string> parts, bool unicode = false, Int32 spare = 0) {
  BlobPtr b = NewBlob(unicode);
  for (const std::string& part : parts) {
    PPieceHeader p;
    Int32 size = static_cast<Int32>(part.size()) + spare;
    TBlob::AllocPiece(p, size > 0 ? size : 1);
    std::memcpy(TBlob::PieceData(p), part.data(), part.size());
    p->Used = static_cast<Int32>(part.size());
    b->AppendPiece(p);
  }
  b->GetData()->IsNull = false;
  return b;
}

std::string Content(const TBlob& b) {
  std::string s(b.GetSize(), '\0');
  EXPECT_EQ(b.Read(0, 0, s.data()), s.size());
  return s;
}

// (Size, Used) of every piece in chain order.
std::vector<std::pair<Int32, Int32>> Pieces(const TNyBlobData& d) {
  std::vector<std::pair<Int32, Int32>> r;
  for (PPieceHeader p = d.FirstPiece(); p; p = p->Next) r.emplace_back(p->Size, p->Used);
  return r;
}
std::vector<std::pair<Int32, Int32>> Pieces(const TBlob& b) {
  return Pieces(*b.GetData());
}
using PieceList = std::vector<std::pair<Int32, Int32>>;

std::string Bytes(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed) % 251);
  return s;
}

// ---- Pieces ----

TEST(BlobPieceTest, SizesMakeRoundAllocations) {
  EXPECT_EQ(DefaultPieceSize, 65502);
  EXPECT_EQ(DefaultLargePieceSize, 1114078);
  BlobPtr b = NewBlob();
  EXPECT_EQ(b->GetPieceSize(), 65502);
  EXPECT_EQ(b->GetMaxPieceSize(), 1114078);
  b->SetPieceSize(2000000);
  EXPECT_EQ(b->GetMaxPieceSize(), 2000000);
}

TEST(BlobPieceTest, ChainOperations) {
  BlobPtr b = Chain({"abc", "defg", "hi"});
  PPieceHeader first = b->FirstPiece();
  PPieceHeader mid = TBlob::NextPiece(first);
  EXPECT_EQ(TBlob::NextPiece(nullptr), nullptr);
  EXPECT_EQ(TBlob::PieceData(nullptr), nullptr);
  EXPECT_EQ(TBlob::PieceUsedPtr(nullptr), nullptr);
  EXPECT_EQ(TBlob::PieceData(mid), reinterpret_cast<Byte*>(mid) + 34);
  EXPECT_EQ(mid->Owner, first->Owner);
  EXPECT_NE(mid->Owner, 0);
  EXPECT_EQ(mid->Prev, first);

  // Lowering Used through the field's address shortens the content.
  void* used = TBlob::PieceUsedPtr(mid);
  EXPECT_EQ(used, reinterpret_cast<Byte*>(mid) + 12);
  Int32 two = 2;
  std::memcpy(used, &two, 4);
  EXPECT_EQ(Content(*b), "abcdehi");

  // Growing a linked middle piece moves it; the neighbours follow.
  b->ReallocPiece(mid, 100000);
  EXPECT_EQ(mid->Size, 100000);
  EXPECT_EQ(TBlob::NextPiece(b->FirstPiece()), mid);
  EXPECT_EQ(mid->Next->Prev, mid);
  EXPECT_EQ(Content(*b), "abcdehi");
  b->ReallocPiece(mid, 1);  // Used is cut
  EXPECT_EQ(Content(*b), "abcdhi");
  b->ReallocPiece(mid, 0);
  EXPECT_EQ(mid, nullptr);
  EXPECT_EQ(Content(*b), "abchi");

  PPieceHeader last = TBlob::NextPiece(b->FirstPiece());
  b->UnlinkPiece(last);
  EXPECT_EQ(last->Owner, 0);
  EXPECT_EQ(last->Prev, nullptr);
  EXPECT_EQ(Content(*b), "abc");
  b->AppendPiece(last);
  EXPECT_EQ(Content(*b), "abchi");
  b->FreePiece(b->FirstPiece());
  EXPECT_EQ(Content(*b), "hi");
}

TEST(BlobPieceTest, ConsistencyFailures) {
  PPieceHeader p = nullptr;
  EXPECT_THROW(TBlob::AllocPiece(p, 0), EAssertionFailed);
  BlobPtr a = Chain({"x"});
  BlobPtr b = Chain({"y"});
  EXPECT_THROW(b->UnlinkPiece(a->FirstPiece()), EAssertionFailed);
  EXPECT_EQ(Content(*a), "x");
  EXPECT_THROW(b->GetSizeAnsi(), EAssertionFailed);
  EXPECT_THROW(b->TranslatePositionToUnicode(1), EAssertionFailed);
  BlobPtr w = NewBlob(true);
  EXPECT_THROW(w->GetSizeUnicode(), EAssertionFailed);
  EXPECT_THROW(w->TranslatePositionToAnsi(1), EAssertionFailed);
}

// ---- Reading and writing ----

TEST(BlobContentTest, ReadBounds) {
  BlobPtr b = Chain({"hello", "", " world"});
  char buf[32] = {};
  EXPECT_EQ(b->Read(11, 5, buf), 0u);  // at the size
  EXPECT_EQ(b->Read(20, 5, buf), 0u);  // past it
  EXPECT_EQ(b->Read(3, 0, buf), 8u);   // 0: to the end
  EXPECT_EQ(std::string(buf, 8), "lo world");
  EXPECT_EQ(b->Read(4, 100, buf), 7u);  // cut at the end
  EXPECT_EQ(std::string(buf, 7), "o world");
  EXPECT_EQ(NewBlob()->Read(0, 0, buf), 0u);
}

TEST(BlobContentTest, WritePastTheEndAppends) {
  BlobPtr b = NewBlob();
  EXPECT_TRUE(b->IsNull());
  b->Write(0, 3, "abc");
  EXPECT_FALSE(b->IsNull());
  b->Write(50, 2, "de");
  EXPECT_EQ(Content(*b), "abcde");
  b->Write(1, 2, "XY");
  EXPECT_EQ(Content(*b), "aXYde");
}

TEST(BlobContentTest, PieceSizesOfWholeWrites) {
  struct {
    size_t count;
    PieceList pieces;
  } cases[] = {
      {100, {{100, 100}}},
      {70000, {{70000, 70000}}},
      {2000000, {{1114078, 1114078}, {1114078, 885922}}},
  };
  for (const auto& c : cases) {
    BlobPtr b = NewBlob();
    std::string data = Bytes(c.count, 7);
    b->Write(0, static_cast<UInt32>(c.count), data.data());
    EXPECT_EQ(Pieces(*b), c.pieces) << c.count;
    EXPECT_EQ(Content(*b), data);
  }
}

TEST(BlobContentTest, WriteFillsSpareRoomBeforeTakingPieces) {
  BlobPtr b = Chain({"abc"}, false, 5);
  b->Write(3, 7, "defghij");
  EXPECT_EQ(Pieces(*b), (PieceList{{8, 8}, {7, 2}}));
  EXPECT_EQ(Content(*b), "abcdefghij");
}

TEST(BlobContentTest, TruncateKeepsPieces) {
  BlobPtr b = Chain({Bytes(100, 1), Bytes(100, 2)});
  b->Truncate(10);
  EXPECT_EQ(Pieces(*b), (PieceList{{100, 10}, {100, 0}}));
  EXPECT_EQ(b->GetSize(), 10u);
  EXPECT_EQ(Content(*b), Bytes(10, 1));
  b->Truncate(0);
  EXPECT_EQ(b->FirstPiece(), nullptr);
  EXPECT_TRUE(b->IsEmpty());
}

TEST(BlobContentTest, SetSizeAppendsOneZeroFilledPiece) {
  BlobPtr b = Chain({Bytes(100, 3)});
  b->SetSize(150);
  EXPECT_EQ(Pieces(*b), (PieceList{{100, 100}, {50, 50}}));
  EXPECT_EQ(Content(*b), Bytes(100, 3) + std::string(50, '\0'));
  b->SetSize(20);
  EXPECT_EQ(Content(*b), Bytes(20, 3));
}

// After a truncation the first piece has room in front of content that SetSize appended: a
// write there overwrites, it does not push the later content back.
TEST(BlobContentTest, RoomBeforeLaterContentIsNotFilled) {
  BlobPtr b = Chain({Bytes(100, 1), Bytes(100, 2)});
  b->Truncate(10);
  b->SetSize(150);
  ASSERT_EQ(Pieces(*b), (PieceList{{100, 10}, {100, 0}, {140, 140}}));
  std::string model = Bytes(10, 1) + std::string(140, '\0');
  b->Write(50, 4, "WXYZ");
  model.replace(50, 4, "WXYZ");
  EXPECT_EQ(Content(*b), model);
  b->Write(8, 5, "abcde");
  model.replace(8, 5, "abcde");
  EXPECT_EQ(Content(*b), model);
  b->Write(148, 6, "tail!!");
  model.replace(148, 2, "tail!!");
  EXPECT_EQ(Content(*b), model);
}

// Random changes against a plain string, with small pieces so that chains get long.
TEST(BlobContentTest, MatchesAStringModel) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 40; ++round) {
    BlobPtr b = NewBlob();
    b->SetPieceSize(1 + static_cast<Int32>(rng() % 9));
    b->SetLargePieceSize(1 + static_cast<Int32>(rng() % 23));
    std::string model;
    for (int step = 0; step < 60; ++step) {
      int op = static_cast<int>(rng() % 10);
      if (op < 4) {
        UInt32 pos = rng() % (model.size() + 5);
        std::string data = Bytes(rng() % 40, static_cast<int>(rng()));
        b->Write(pos, static_cast<UInt32>(data.size()), data.data());
        size_t at = std::min<size_t>(pos, model.size());
        model.replace(at, std::min(data.size(), model.size() - at), data);
      } else if (op == 4) {
        UInt32 n = rng() % (model.size() + 3);
        b->Truncate(n);
        if (n < model.size()) model.resize(n);
      } else if (op == 5) {
        UInt32 n = rng() % (model.size() + 30);
        b->SetSize(n);
        model.resize(n, '\0');
      } else if (op == 6) {
        b->Defrag(rng() % 30);
      } else if (op == 7) {
        b->Pack();
        for (PPieceHeader p = b->FirstPiece(); p; p = p->Next) ASSERT_EQ(p->Used, p->Size);
      } else {
        UInt32 pos = rng() % (model.size() + 2), count = rng() % 20;
        std::string buf(count == 0 ? model.size() + 1 : count, '\0');
        UInt32 n = b->Read(pos, count, buf.data());
        std::string want =
            pos < model.size() ? model.substr(pos, count == 0 ? std::string::npos : count) : "";
        ASSERT_EQ(std::string(buf.data(), n), want) << round << "/" << step;
      }
      ASSERT_EQ(Content(*b), model) << round << "/" << step << " op " << op;
    }
  }
}

TEST(BlobContentTest, DefragJoinsSmallPieces) {
  BlobPtr b = Chain({"0123456789", "", "abcde"});
  b->Defrag(0);
  EXPECT_EQ(Pieces(*b), (PieceList{{15, 15}}));
  EXPECT_EQ(Content(*b), "0123456789abcde");

  // From the first small piece with content behind it, every piece but the last is full; the
  // piece behind a full target is the next target, the one that is its own source moves its
  // rest to its start.
  std::string parts[] = {Bytes(10, 1), Bytes(3, 2), Bytes(20, 3), Bytes(4, 4)};
  BlobPtr c = Chain({parts[0], parts[1], parts[2], parts[3]});
  c->Defrag(8);
  EXPECT_EQ(Pieces(*c), (PieceList{{10, 10}, {8, 8}, {20, 19}}));
  EXPECT_EQ(Content(*c), parts[0] + parts[1] + parts[2] + parts[3]);
  // An empty piece behind a full target takes the next bytes.
  c = Chain({parts[0], parts[1], "", parts[2], parts[3]});
  c->Defrag(8);
  EXPECT_EQ(Pieces(*c), (PieceList{{10, 10}, {8, 8}, {8, 8}, {20, 11}}));
  EXPECT_EQ(Content(*c), parts[0] + parts[1] + parts[2] + parts[3]);
}

TEST(BlobContentTest, PackRemovesSpareRoomAndEmptyPieces) {
  BlobPtr b = Chain({"ab", "", "cde"}, false, 4);
  b->Pack();
  EXPECT_EQ(Pieces(*b), (PieceList{{2, 2}, {3, 3}}));
  EXPECT_EQ(Content(*b), "abcde");
}

// ---- Cached mode and the rollback copy ----

TEST(BlobCacheTest, CancelRestoresAndCommitKeeps) {
  BlobPtr b = Chain({"old ", "text"});
  b->EnableCache();
  PPieceHeader oldFirst = b->FirstPiece();
  b->Write(0, 3, "new");
  ASSERT_TRUE(b->CanRollback());
  // The old pieces became the rollback copy without copying; the content is one fresh piece.
  EXPECT_EQ(b->GetRollback()->FirstPiece(), oldFirst);
  EXPECT_EQ(oldFirst->Owner, reinterpret_cast<intptr_t>(b->GetRollback()));
  EXPECT_EQ(Pieces(*b), (PieceList{{8, 8}}));
  EXPECT_EQ(Pieces(*b->GetRollback()), (PieceList{{4, 4}, {4, 4}}));
  b->Write(8, 1, "!");  // later changes keep the same rollback copy
  EXPECT_EQ(b->GetRollback()->FirstPiece(), oldFirst);
  b->Cancel();
  EXPECT_FALSE(b->CanRollback());
  EXPECT_EQ(Content(*b), "old text");

  b->Write(0, 3, "new");
  b->Commit();
  b->Cancel();
  EXPECT_EQ(Content(*b), "new text");
}

TEST(BlobCacheTest, EveryKindOfChangeKeepsTheOldContent) {
  struct {
    const char* name;
    void (*change)(TBlob&);
    const char* after;
  } cases[] = {
      {"Truncate", [](TBlob& b) { b.Truncate(2); }, "a\n"},
      {"Clear", [](TBlob& b) { b.Clear(); }, ""},
      {"AddCarriageReturns", [](TBlob& b) { b.AddCarriageReturns(); }, "a\r\nb"},
      {"SetAsString", [](TBlob& b) { b.SetAsString("zz"); }, "zz"},
  };
  for (const auto& c : cases) {
    BlobPtr b = Chain({"a\nb"});
    b->EnableCache();
    c.change(*b);
    EXPECT_EQ(Content(*b), c.after) << c.name;
    EXPECT_TRUE(b->CanRollback()) << c.name;
    b->Cancel();
    EXPECT_EQ(Content(*b), "a\nb") << c.name;
  }
}

TEST(BlobCacheTest, ClearOfANullBlobKeepsNoRollback) {
  BlobPtr b = NewBlob();
  b->EnableCache();
  b->Clear();
  EXPECT_FALSE(b->CanRollback());
  EXPECT_TRUE(b->IsNull());
  // Null with pieces (only Used 0): they are freed, still without a copy.
  BlobPtr c = Chain({""});
  c->GetData()->IsNull = true;
  c->EnableCache();
  c->Clear();
  EXPECT_FALSE(c->CanRollback());
  EXPECT_EQ(c->FirstPiece(), nullptr);
}

TEST(BlobCacheTest, RollbackNeedsCachedMode) {
  BlobPtr b = Chain({"x"});
  try {
    b->EnableRollback();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Blob must be in cached mode");
  }
  b->Write(0, 1, "y");  // not cached: no copy
  EXPECT_FALSE(b->CanRollback());
}

TEST(BlobCacheTest, RollbackViewShowsTheOldContent) {
  BlobPtr b = Chain({"before"});
  b->EnableCache();
  b->SetUseRollback(true);  // no copy yet: nothing changes
  EXPECT_FALSE(b->HasSavedData());
  b->Write(0, 5, "AFTER");
  b->SetUseRollback(true);
  EXPECT_TRUE(b->HasSavedData());
  EXPECT_EQ(Content(*b), "before");
  TNyBlobData* other = new TNyBlobData;
  EXPECT_THROW(b->SetData(other), EAssertionFailed);
  other->Release();
  b->SetUseRollback(false);
  EXPECT_EQ(Content(*b), "AFTERe");
  EXPECT_THROW(b->SetData(nullptr), EAssertionFailed);
}

// Whatever ends a pending change, with the rollback view left on or not, the blob holds one
// reference to each content object it keeps and none to those it let go.
TEST(BlobCacheTest, EndingAChangeLetsEachContentGoOnce) {
  enum TEnd { Commit, Cancel, Destroy };
  const struct {
    const char* name;
    TEnd end;
    bool viewOn;
    Int32 rollbackCount;  // held by the rollback clone, and by b when it kept that content
    Int32 dataCount;      // likewise with the current-content clone
  } cases[] = {
      {"commit", Commit, false, 1, 2},
      {"commit with the view on", Commit, true, 1, 2},
      {"cancel", Cancel, false, 2, 1},
      {"cancel with the view on", Cancel, true, 2, 1},
      {"destroyed with the view on", Destroy, true, 1, 1},
  };
  for (const auto& c : cases) {
    BlobPtr b = Chain({"old"});
    b->EnableCache();
    b->Write(0, 3, "new");
    BlobPtr rollback(b->CloneBlob(true, false));
    BlobPtr current(b->CloneBlob(false, true));
    if (c.viewOn) {
      b->SetUseRollback(true);
      EXPECT_EQ(Content(*b), "old") << c.name;
    }
    switch (c.end) {
      case Commit:
        b->Commit();
        break;
      case Cancel:
        b->Cancel();
        break;
      case Destroy:
        b.reset();
        break;
    }
    EXPECT_EQ(rollback->GetData()->RefCount(), c.rollbackCount) << c.name;
    EXPECT_EQ(current->GetData()->RefCount(), c.dataCount) << c.name;
    if (b) {
      EXPECT_EQ(Content(*b), c.end == Commit ? "new" : "old") << c.name;
    }
  }
}

TEST(BlobCacheTest, ClonesShareContent) {
  BlobPtr b = Chain({"old"}, true);
  b->EnableCache();
  TNyBlobData* old = b->GetData();
  {
    BlobPtr none = BlobPtr(b->CloneBlob(false, false));
    EXPECT_TRUE(none->IsUnicode());
    EXPECT_TRUE(none->IsEmpty());
    EXPECT_FALSE(none->Cached());
  }
  BlobPtr before = BlobPtr(b->CloneBlob(true, false));  // no pending change: the current content
  EXPECT_EQ(before->GetData(), old);
  EXPECT_EQ(old->RefCount(), 2);

  b->Write(0, 3, "new");
  BlobPtr fromRollback = BlobPtr(b->CloneBlob(true, false));
  EXPECT_EQ(fromRollback->GetData(), b->GetRollback());
  EXPECT_EQ(Content(*fromRollback), "old");
  BlobPtr current = BlobPtr(b->CloneBlob(false, true));
  EXPECT_EQ(current->GetData(), b->GetData());
  EXPECT_EQ(Content(*current), "new");

  // The shared chain outlives the blob that made it.
  b->Commit();
  b.reset();
  EXPECT_EQ(Content(*fromRollback), "old");
  EXPECT_EQ(Content(*current), "new");
}

// ---- Blobs made in one block ----

// A blob of CreateWithContent holding text in its inline piece of capacity bytes.
BlobPtr InPlace(const std::string& text, Int32 capacity, bool cached = false) {
  BlobPtr b(TBlob::CreateWithContent<TCompressedBlob>(false, capacity));
  if (cached) b->EnableCache();
  PPieceHeader p = b->FirstPiece();
  std::memcpy(TBlob::PieceData(p), text.data(), text.size());
  p->Used = static_cast<Int32>(text.size());
  return b;
}

TEST(BlobInPlaceTest, StartsWithOneEmptyInlinePiece) {
  BlobPtr b(TBlob::CreateWithContent<TCompressedBlob>(true, 10));
  EXPECT_TRUE(Is<TCompressedBlob>(b.get()));
  EXPECT_TRUE(b->IsUnicode());
  EXPECT_FALSE(b->Cached());
  EXPECT_TRUE(b->IsNull());
  EXPECT_TRUE(b->IsEmpty());
  EXPECT_EQ(Pieces(*b), (PieceList{{10, 0}}));
  EXPECT_TRUE(b->GetData()->IsInlinePiece(b->FirstPiece()));
  EXPECT_EQ(b->FirstPiece()->Owner, reinterpret_cast<intptr_t>(b->GetData()));
  EXPECT_THROW(TBlob::CreateWithContent<TBlob>(false, 0), EAssertionFailed);

  // Content in the piece is the blob's value; the piece cannot go to another chain.
  BlobPtr c = InPlace("bytes", 5);
  EXPECT_EQ(Content(*c), "bytes");
  EXPECT_FALSE(c->IsNull());
  EXPECT_THROW(c->UnlinkPiece(c->FirstPiece()), EAssertionFailed);
  EXPECT_EQ(Content(*c), "bytes");
}

// Every content operation gives the same content as on a blob of ordinary pieces.
TEST(BlobInPlaceTest, ContentOperationsMatchOrdinaryPieces) {
  struct {
    const char* name;
    void (*change)(TBlob&);
  } cases[] = {
      {"append", [](TBlob& b) { b.Write(b.GetSize(), 5, "12345"); }},
      {"overwrite", [](TBlob& b) { b.Write(1, 3, "XYZ"); }},
      {"truncate", [](TBlob& b) { b.Truncate(2); }},
      {"truncate all, write",
       [](TBlob& b) {
         b.Truncate(0);
         b.Write(0, 3, "new");
       }},
      {"clear", [](TBlob& b) { b.Clear(); }},
      {"set size", [](TBlob& b) { b.SetSize(9); }},
      {"carriage returns",
       [](TBlob& b) {
         b.AddCarriageReturns();
         b.RemoveCarriageReturns();
         b.AddCarriageReturns();
       }},
      {"append, defrag",
       [](TBlob& b) {
         b.Write(b.GetSize(), 3, "+++");
         b.Defrag();
       }},
      {"append, pack",
       [](TBlob& b) {
         b.Write(b.GetSize(), 2, "--");
         b.Truncate(3);
         b.Pack();
       }},
      {"assign",
       [](TBlob& b) {
         BlobPtr other = Chain({"other ", "text"});
         b.Assign(*other);
       }},
  };
  for (bool cached : {false, true}) {
    for (const auto& c : cases) {
      BlobPtr plain = Chain({"a\nb"}, false, 4);
      if (cached) plain->EnableCache();
      BlobPtr inPlace = InPlace("a\nb", 7, cached);
      c.change(*plain);
      c.change(*inPlace);
      EXPECT_EQ(Content(*inPlace), Content(*plain)) << c.name << " cached " << cached;
      EXPECT_EQ(inPlace->IsNull(), plain->IsNull()) << c.name;
      if (!cached) continue;
      plain->Cancel();
      inPlace->Cancel();
      EXPECT_EQ(Content(*inPlace), Content(*plain)) << c.name;
      c.change(*plain);
      c.change(*inPlace);
      for (TBlob* b : {plain.get(), inPlace.get()}) {
        b->Commit();
        b->Cancel();
      }
      EXPECT_EQ(Content(*inPlace), Content(*plain)) << c.name;
    }
  }
}

TEST(BlobInPlaceTest, ResizingTheInlinePiece) {
  BlobPtr b = InPlace("abcdef", 6);
  b->Write(6, 2, "gh");  // a second piece behind the inline one
  PPieceHeader p = b->FirstPiece();
  b->ReallocPiece(p, 3);  // within its room: stays, Used is cut
  EXPECT_EQ(p, b->FirstPiece());
  EXPECT_EQ(Content(*b), "abcgh");
  b->ReallocPiece(p, 6);  // back to its room: still in place
  EXPECT_EQ(p, b->FirstPiece());
  EXPECT_EQ(Pieces(*b), (PieceList{{6, 3}, {2, 2}}));
  b->ReallocPiece(p, 100);  // beyond it: the content moves to a piece of its own
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(p, b->FirstPiece());
  EXPECT_FALSE(b->GetData()->IsInlinePiece(p));
  EXPECT_EQ(p->Next->Prev, p);
  EXPECT_EQ(Pieces(*b), (PieceList{{100, 3}, {2, 2}}));
  EXPECT_EQ(Content(*b), "abcgh");
  b->Write(0, 5, "ABCDE");
  EXPECT_EQ(Content(*b), "ABCDE");

  BlobPtr c = InPlace("xyz", 3);
  c->FreePiece(c->FirstPiece());  // only unlinked
  EXPECT_EQ(c->FirstPiece(), nullptr);
  c->Write(0, 2, "ok");
  EXPECT_EQ(Content(*c), "ok");
}

TEST(BlobInPlaceTest, RollbackCopiesOfTheInlinePiece) {
  // Only the inline piece: the rollback copy gets a copy, the blob keeps one piece.
  BlobPtr b = InPlace("old", 3, true);
  b->Write(0, 1, "n");
  ASSERT_TRUE(b->CanRollback());
  EXPECT_EQ(Content(*b), "nld");
  EXPECT_EQ(Pieces(*b->GetData()).size(), 1u);
  EXPECT_EQ(Pieces(*b->GetRollback()), (PieceList{{3, 3}}));
  b->Cancel();
  EXPECT_EQ(Content(*b), "old");

  // The inline piece and more: the old pieces become the rollback copy as usual.
  BlobPtr c = InPlace("ab", 2);
  c->Write(2, 2, "cd");
  c->EnableCache();
  c->Write(0, 1, "A");
  EXPECT_EQ(Pieces(*c), (PieceList{{4, 4}}));
  EXPECT_EQ(Pieces(*c->GetRollback()), (PieceList{{2, 2}, {2, 2}}));
  c->Cancel();
  EXPECT_EQ(Content(*c), "abcd");
}

TEST(BlobInPlaceTest, TheBlockOutlivesWhicheverObjectGoesFirst) {
  // The content object outlives its blob through a clone.
  BlobPtr b = InPlace("shared", 6, true);
  BlobPtr clone(b->CloneBlob(false, true));
  EXPECT_EQ(clone->GetData(), b->GetData());
  b.reset();
  EXPECT_EQ(Content(*clone), "shared");
  clone->Write(0, 1, "S");
  EXPECT_EQ(Content(*clone), "Shared");
  clone.reset();

  // The blob outlives its content object: a change moved it to the rollback copy, which a
  // commit drops.
  BlobPtr c = InPlace("first", 5, true);
  c->Write(0, 5, "later");
  c->Commit();
  EXPECT_EQ(Content(*c), "later");
  c->Write(5, 1, "!");
  c->Commit();
  EXPECT_EQ(Content(*c), "later!");
  c.reset();

  // The content object held on its own after its blob went.
  BlobPtr d = InPlace("held", 4);
  TNyBlobData* data = d->GetData();
  data->AddRef();
  d.reset();
  std::string s(4, '\0');
  EXPECT_EQ(data->Read(0, 0, s.data()), 4u);
  EXPECT_EQ(s, "held");
  data->Release();
}

// ---- Encodings ----

TEST(BlobTextTest, SwitchingToUnicodeConvertsTheContent) {
  BlobPtr b = NewBlob();
  b->SetAsString("abc");
  b->SetIsUnicode(true);
  EXPECT_EQ(Content(*b), std::string("a\0b\0c\0", 6));
  EXPECT_EQ(b->GetAsWideString(), u"abc");
  b->SetIsUnicode(false);
  EXPECT_EQ(Content(*b), "abc");
  BlobPtr empty = NewBlob();
  empty->SetIsUnicode(true);
  EXPECT_TRUE(empty->IsUnicode());
  EXPECT_TRUE(empty->IsNull());
}

TEST(BlobTextTest, EightBitContentIsUtf8) {
  BlobPtr b = NewBlob();
  b->SetAsWideString(u"é€😀");
  EXPECT_EQ(Content(*b), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(b->GetAsWideString(), u"é€😀");
  EXPECT_EQ(b->GetSizeUnicode(), 8u);
  // An unpaired surrogate is dropped.
  b->SetAsWideString(std::u16string(u"a") + char16_t(0xD800) + u"b");
  EXPECT_EQ(Content(*b), "ab");

  BlobPtr w = NewBlob(true);
  w->SetAsAnsiString("\xC3\xA9x");
  EXPECT_EQ(Content(*w), std::string("\xE9\0x\0", 4));
  EXPECT_EQ(w->GetAsAnsiString(), "\xC3\xA9x");
  EXPECT_EQ(w->GetAsString(), "\xC3\xA9x");
  EXPECT_EQ(w->GetSizeAnsi(), 3u);
}

// Malformed UTF-8 becomes one "?" per maximal subpart; the expected texts are Python's
// bytes.decode("utf-8", "replace") with U+FFFD written as "?".
TEST(BlobTextTest, MalformedUtf8) {
  struct {
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {"a\xE2\x82"
       "b",
       u"a?b"},
      {"\xF0\x9F\x98", u"?"},
      {"\xC3", u"?"},
      {"\xED\xA0\x80x", u"???x"},
      {"\xE0\x80\xAF", u"???"},
      {"\x80\xBFz", u"??z"},
      {"\xF4\x90\x80\x80", u"????"},
  };
  for (const auto& c : cases) {
    BlobPtr b = NewBlob();
    b->SetAsString(c.bytes);
    EXPECT_EQ(b->GetAsWideString(), c.text);
    EXPECT_EQ(b->GetSizeUnicode(), 2 * c.text.size());
  }
}

// "aé😀b€": the UTF-8 and UTF-16 lengths of each prefix (Python: len(p.encode(...))).
const std::pair<UInt32, UInt32> kBoundaries[] = {{0, 0}, {1, 2}, {3, 4}, {7, 8}, {8, 10}, {11, 12}};
const char kUtf8[] =
    "a\xC3\xA9\xF0\x9F\x98\x80"
    "b\xE2\x82\xAC";

// Every way of cutting the UTF-8 bytes into three pieces, characters split anywhere.
std::vector<BlobPtr> AllSplits(const std::string& s, bool unicode) {
  std::vector<BlobPtr> r;
  for (size_t i = 0; i <= s.size(); ++i)
    for (size_t j = i; j <= s.size(); ++j)
      r.push_back(Chain({s.substr(0, i), s.substr(i, j - i), s.substr(j)}, unicode));
  return r;
}

TEST(BlobTextTest, MeasuresAndPositionsAcrossPieceBoundaries) {
  const std::string s(kUtf8, 11);
  for (const BlobPtr& b : AllSplits(s, false)) {
    EXPECT_EQ(b->GetSizeUnicode(), 12u);
    EXPECT_EQ(b->GetAsWideString(), u"aé😀b€");
    for (const auto& [ansi, wide] : kBoundaries) EXPECT_EQ(b->TranslatePositionToAnsi(wide), ansi);
    for (UInt32 inside : {1u, 3u, 6u, 7u, 9u, 11u, 13u, 14u}) {
      try {
        b->TranslatePositionToAnsi(inside);
        ADD_FAILURE() << inside;
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "Invalid BLOB position");
      }
    }
  }
  const std::u16string w = u"aé😀b€";
  const std::string utf16(reinterpret_cast<const char*>(w.data()), w.size() * 2);
  for (const BlobPtr& b : AllSplits(utf16, true)) {
    EXPECT_EQ(b->GetSizeAnsi(), 11u);
    EXPECT_EQ(b->GetAsAnsiString(), s);
    for (const auto& [ansi, wide] : kBoundaries)
      EXPECT_EQ(b->TranslatePositionToUnicode(ansi), wide);
    for (UInt32 inside : {2u, 4u, 5u, 6u, 9u, 10u, 12u})
      EXPECT_THROW(b->TranslatePositionToUnicode(inside), Exception) << inside;
  }
}

// Random bytes (mostly malformed) in random pieces measure as the platform converts the whole.
TEST(BlobTextTest, MeasuresEqualTheWholeConversion) {
  std::mt19937 rng(77);
  const Byte alphabet[] = {0x41, 0x0A, 0x80, 0xA9, 0xBF, 0xC3, 0xE2, 0xED, 0xF0, 0xF4, 0x9F, 0xFF};
  for (int round = 0; round < 300; ++round) {
    std::string s(rng() % 24, '\0');
    for (char& ch : s) ch = static_cast<char>(alphabet[rng() % sizeof alphabet]);
    std::vector<std::string> parts;
    for (size_t at = 0; at < s.size();) {
      size_t n = rng() % 4;
      parts.push_back(s.substr(at, n));
      at += n;
    }
    BlobPtr b = Chain(parts);
    size_t units = Utf8ToUnicode(nullptr, 0, s.data(), s.size()) - 1;
    ASSERT_EQ(b->GetSizeUnicode(), 2 * units) << round;

    BlobPtr w = Chain(parts, true);
    std::u16string text((s.size() + 1) / 2, u'\0');
    std::memcpy(text.data(), s.data(), s.size());  // an odd last byte: zero high byte
    size_t bytes = UnicodeToUtf8(nullptr, 0, text.data(), text.size()) - 1;
    ASSERT_EQ(w->GetSizeAnsi(), bytes) << round;
    ASSERT_EQ(w->GetAsAnsiString().size(), bytes);
  }
}

TEST(BlobTextTest, OddSizedUtf16ContentEndsInAZeroFilledUnit) {
  BlobPtr b = Chain({std::string("A\0", 2), "B"}, true);
  EXPECT_EQ(b->GetAsWideString(), u"AB");
  EXPECT_EQ(b->GetAsAnsiString(), "AB");
  EXPECT_EQ(b->GetSizeAnsi(), 2u);
  EXPECT_EQ(b->TranslatePositionToUnicode(1), 2u);
  EXPECT_EQ(b->TranslatePositionToUnicode(2), 3u);  // the end of the content
  // A high surrogate before the half unit is unpaired.
  BlobPtr s = Chain({std::string("\x3D\xD8", 2), "\x41"}, true);
  EXPECT_EQ(s->GetAsAnsiString(), "A");
}

// ---- Line breaks ----

TEST(BlobLineBreakTest, AddAndRemoveCarriageReturns) {
  BlobPtr b = Chain({"a\nb\r\nc"});
  b->AddCarriageReturns();
  EXPECT_EQ(Content(*b), "a\r\nb\r\nc");
  b->RemoveCarriageReturns();
  EXPECT_EQ(Content(*b), "a\nb\nc");
  BlobPtr lone = Chain({"\r\rx\r"});
  lone->RemoveCarriageReturns();
  EXPECT_EQ(Content(*lone), "\r\rx\r");
}

TEST(BlobLineBreakTest, PairsAcrossPieces) {
  BlobPtr b = Chain({"a\r", "\nb", "\n"});
  b->AddCarriageReturns();
  EXPECT_EQ(Content(*b), "a\r\nb\r\n");
  BlobPtr c = Chain({"a\r", "", "\nb\r"});
  c->RemoveCarriageReturns();
  EXPECT_EQ(Content(*c), "a\nb\r");
}

TEST(BlobLineBreakTest, UnicodeWorksOnUnits) {
  auto u16 = [](std::u16string s) {
    return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
  };
  // U+0A0D and U+0D0A hold the two bytes but are no line breaks; the last unit is split.
  std::string in = u16(u"\u0A0D\n\u0D0Ax\r\n");
  BlobPtr b = Chain({in.substr(0, 7), in.substr(7)}, true);
  b->AddCarriageReturns();
  EXPECT_EQ(Content(*b), u16(u"\u0A0D\r\n\u0D0Ax\r\n"));
  b->RemoveCarriageReturns();
  EXPECT_EQ(Content(*b), u16(u"\u0A0D\n\u0D0Ax\n"));
  // An odd last byte is kept as it is.
  BlobPtr odd = Chain({std::string("\n\0\n", 3)}, true);
  odd->AddCarriageReturns();
  EXPECT_EQ(Content(*odd), std::string("\r\0\n\0\n", 5));
}

TEST(BlobLineBreakTest, NewPiecesFollowThePieceSize) {
  BlobPtr b = NewBlob();
  b->SetPieceSize(16);
  std::string text;
  for (int i = 0; i < 20; ++i) text += "ab\n";
  b->SetAsString(text);
  b->AddCarriageReturns();
  std::string want;
  for (int i = 0; i < 20; ++i) want += "ab\r\n";
  EXPECT_EQ(Content(*b), want);
  PieceList pieces = Pieces(*b);
  for (size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_EQ(pieces[i].first, 16);
  b->RemoveCarriageReturns();
  EXPECT_EQ(Content(*b), text);
  for (const auto& [size, used] : Pieces(*b)) EXPECT_LE(size, 16);
}

// ---- Streams, files, assignment ----

TEST(BlobStreamTest, LoadAndSave) {
  BlobPtr b = NewBlob();
  TMemoryStream empty;
  b->LoadFromStream(empty);
  EXPECT_TRUE(b->IsEmpty());
  EXPECT_TRUE(b->IsNull());

  std::string data = Bytes(150000, 9);
  TMemoryStream in;
  in.WriteBuffer(data.data(), static_cast<Int64>(data.size()));  // positioned at the end
  b->LoadFromStream(in);
  EXPECT_EQ(Content(*b), data);
  EXPECT_EQ(Pieces(*b).size(), 3u);  // 65502-byte chunks, each filling the last piece

  TMemoryStream out;
  std::string junk(200000, 'j');
  out.WriteBuffer(junk.data(), static_cast<Int64>(junk.size()));
  b->SaveToStream(out);
  ASSERT_EQ(out.GetSize(), static_cast<Int64>(data.size()));
  EXPECT_EQ(std::memcmp(out.Memory(), data.data(), data.size()), 0);
}

TEST(BlobStreamTest, FilesRoundTrip) {
  std::string path = ::testing::TempDir() + "blob_file_" + std::to_string(::getpid());
  BlobPtr b = NewBlob();
  b->SetAsString("file content\n");
  b->SaveToFile(path);
  BlobPtr c = NewBlob();
  c->LoadFromFile(path);
  EXPECT_EQ(Content(*c), "file content\n");
  ::unlink(path.c_str());
  EXPECT_THROW(c->LoadFromFile(path), EFOpenError);
  EXPECT_EQ(Content(*c), "file content\n");  // the file failed before anything changed
}

TEST(BlobStreamTest, AssignCopiesContentAndKind) {
  BlobPtr src = NewBlob(true);
  std::string data = Bytes(140000, 5);
  src->Write(0, static_cast<UInt32>(data.size()), data.data());
  BlobPtr dst = NewBlob();
  dst->SetAsString("previous");
  dst->Assign(*src);
  EXPECT_TRUE(dst->IsUnicode());
  EXPECT_EQ(Content(*dst), data);
  dst->Assign(*dst);
  EXPECT_EQ(Content(*dst), data);
}

TEST(BlobStreamTest, BytesRoundTrip) {
  BlobPtr b = NewBlob();
  TBytes bytes = {0, 1, 2, 255, 0};
  b->SetAsBytes(bytes);
  EXPECT_EQ(b->GetAsBytes(), bytes);
  EXPECT_FALSE(b->IsNull());
  b->SetAsBytes({});
  EXPECT_TRUE(b->IsEmpty());
  EXPECT_FALSE(b->IsNull());  // written, though empty
}

}  // namespace
