#pragma once
// A chao as the host lays it out for the evolution checks: the object, the
// block that its link at 0x34 points to, and the ChaoDataRecord that the
// block's link at 0x5C points to. Every other byte is zero.

#include "evolution.h"

namespace oza::host {

struct FakeChao {
  FakeChao() {
    object.link_block = &block;
    block.record = &record;
  }
  // The links point into this object.
  FakeChao(const FakeChao&) = delete;
  FakeChao& operator=(const FakeChao&) = delete;

  ChaoObject object{};
  ChaoLinkBlock block{};
  ChaoDataRecord record{};
};

}  // namespace oza::host
