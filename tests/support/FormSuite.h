#pragma once
// A suite whose every test gets a shown main window, with `address` in its
// address box, and loses it afterwards. Header only: the window tests link
// the program's window themselves.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "app/Unit1.h"
#include "base/MainLoopWait.h"
#include "tests/support/Settle.h"

namespace tolvane::test {

class FormSuite : public ::testing::Test {
 protected:
  explicit FormSuite(std::string address) : address_(std::move(address)) {}

  void SetUp() override {
    form_ = std::make_unique<TForm1>(address_);
    form_->show();
    ASSERT_EQ(WaitUntil([&] { return form_->get_mapped(); }, std::chrono::seconds(5)),
              WaitOutcome::kDone);
    Settle();
  }
  void TearDown() override {
    form_.reset();
    Settle();
  }

  // Until the window shows what the test did to it (layout, drawing, events).
  void Settle() { test::Settle(form_.get()); }

  std::unique_ptr<TForm1> form_;

 private:
  std::string address_;
};

}  // namespace tolvane::test
