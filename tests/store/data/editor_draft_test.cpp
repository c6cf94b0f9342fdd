// The card editor's unsaved draft kept in the data folder: it outlives a restart, a late send
// never replaces a newer one, a drop is kept as the drop, and a damaged file is set aside and told
// while the start goes on.

#include <atomic>
#include <chrono>
#include <future>
#include <vector>

#include "files/files.hpp"
#include "fixture.hpp"
#include "json/parse.hpp"
#include "testing/time_scale.hpp"

namespace qb::store::testing {
namespace {

json::Value kept(std::string_view text) { return *json::parse(text); }

class EditorDraftTest : public StoreTest {};

TEST_F(EditorDraftTest, TheNewestSendOutlivesARestart) {
  auto store = open();
  EXPECT_FALSE(store->editor_draft());
  ASSERT_TRUE(store->keep_editor_draft(kept(R"({"t":20,"id":"a","draft":{"id":"a","name":"Air horn"}})")));
  // Sent before the one above, answered after it.
  ASSERT_TRUE(store->keep_editor_draft(kept(R"({"t":10,"id":"a","draft":{"id":"a","name":"Air"}})")));
  store.reset();
  store = open();
  auto again = json::parse(*store->editor_draft());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->find("draft")->find("name")->as_string(), "Air horn");
  ASSERT_TRUE(store->keep_editor_draft(kept(R"({"t":30})")));
  store.reset();
  EXPECT_EQ(json::parse(*open()->editor_draft())->find("draft"), nullptr) << "the drop is kept";
}

// On a slow disk the last change is written right after the write in progress: the sends that
// came meanwhile are answered as they are overtaken and never written, only the newest.
TEST_F(EditorDraftTest, BehindASlowWriteOnlyTheNewestDraftIsWritten) {
  auto store = open();
  std::atomic<int> writes{0};
  files::StepHookGuard count([&](files::Step step, const fs::path&, const fs::path& to) {
    if (step == files::Step::rename && to.filename() == "editor-draft.json") ++writes;
    return 0;
  });
  const auto send = [&](int t) {
    const std::string n = std::to_string(t);
    return store->keep_editor_draft(kept(R"({"t":)" + n + R"(,"id":"a","draft":{"id":"a","name":"n)" + n + R"("}})"));
  };
  std::vector<std::future<Status>> answers;
  HeldSaves slow("editor-draft.json");  // released before the answers are waited for at the end
  answers.push_back(std::async(std::launch::async, send, 1));
  slow.wait_entered(1);
  constexpr int kLast = 12;
  for (int t = 2; t <= kLast; ++t) {
    answers.push_back(std::async(std::launch::async, send, t));
    if (t == 2) continue;
    // The send before this one is answered once this one is waiting. (The bound only ends a hang.)
    auto& overtaken = answers[static_cast<std::size_t>(t - 2)];
    ASSERT_EQ(overtaken.wait_for(qb::testing::scaled(std::chrono::seconds(10))), std::future_status::ready)
        << "send " << t - 1;
    EXPECT_TRUE(overtaken.get());
  }
  slow.release();
  for (auto& a : answers) {
    if (a.valid()) {
      EXPECT_TRUE(a.get());
    }
  }
  EXPECT_EQ(writes.load(), 2) << "the write in progress and the newest draft";
  store.reset();
  EXPECT_EQ(json::parse(*open()->editor_draft())->find("draft")->find("name")->as_string(), "n12");
}

TEST_F(EditorDraftTest, WhatIsNoDraftIsRefusedAndChangesNothing) {
  auto store = open();
  ASSERT_TRUE(store->keep_editor_draft(kept(R"({"t":1,"id":"a","draft":{}})")));
  for (const char* bad :
       {R"([1])", R"({"id":"a","draft":{}})", R"({"t":2,"id":"a"})", R"({"t":2,"id":1,"draft":{}})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(store->keep_editor_draft(kept(bad)));
  }
  EXPECT_NE(json::parse(*store->editor_draft())->find("draft"), nullptr);
}

// Damaged at any byte: the start goes on, the file is set aside under its kept name and told, and
// no draft reads from it.
TEST_F(EditorDraftTest, ADamagedFileIsSetAsideAndTold) {
  const std::string good = R"({"t":1,"id":"a","draft":{"id":"a"}})";
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    SCOPED_TRACE(cut);
    fs::remove_all(data());
    put("editor-draft.json", good.substr(0, cut));
    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_FALSE(store->editor_draft());
    ASSERT_EQ(store->opened().set_aside.size(), 1u);
    EXPECT_EQ(store->opened().set_aside[0].file.filename(), "editor-draft.json");
    EXPECT_FALSE(fs::exists(file("editor-draft.json")));
  }
}

}  // namespace
}  // namespace qb::store::testing
