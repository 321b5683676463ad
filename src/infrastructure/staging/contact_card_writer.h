// The staged card writer: stores each finished card of a contact read as one
// row of `contact_cards`, one row of `card_properties` per property and one
// row of `card_phone_entries` per phone entry, in transactions of up to
// 1,000 cards on the attempt's scratch connection; the secondary indexes of
// `contact_cards` are built once, when the last batch is committed, and the
// three tables' insert triggers are set aside until then (each batch checks
// first that the database is not sealed).
//
// The failed flag, once set, stays set: every later write fails at once. A
// read that ends with a transaction open leaves it uncommitted. The
// connection must outlive the writer; one thread at a time.
//
// An N property without components (its card is Malformed) is stored with
// five empty N columns, so that the card's row keeps the shape the table
// requires and one odd card cannot fail the whole file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sqlite_connection.h"
#include "parser/vcf/card_reader.h"

namespace tovren::staging {

class ContactCardWriter final : public vcf::CardSink {
 public:
  static constexpr std::uint64_t kBatchSize = 1'000;

  explicit ContactCardWriter(sqlite::Connection& connection, std::uint64_t batch_size = kBatchSize)
      : connection_(connection), batch_size_(batch_size) {}
  ContactCardWriter(const ContactCardWriter&) = delete;
  ContactCardWriter& operator=(const ContactCardWriter&) = delete;

  bool write_card(const vcf::StagedCard& card) override;
  bool failed() const override { return failed_; }
  bool transaction_open() const override { return transaction_open_; }
  bool commit_open_batch() override;
  void mark_failed() override { failed_ = true; }

  std::uint64_t cards_in_transaction() const { return in_transaction_; }
  std::uint64_t cards_written() const { return written_; }

 private:
  bool insert_rows(const vcf::StagedCard& card);
  // True when the database holds no seal (false also when that cannot be read).
  bool unsealed();
  // Whether the schema has the trigger `name`; none when that cannot be read.
  std::optional<bool> trigger_exists(const std::string& name);

  sqlite::Connection& connection_;
  std::uint64_t batch_size_;
  std::uint64_t in_transaction_ = 0;
  std::uint64_t written_ = 0;
  bool transaction_open_ = false;
  bool indexes_set_aside_ = false;  // contact_cards' indexes dropped for the load
  std::vector<std::string_view> triggers_set_aside_;  // the tables whose insert trigger is dropped
  bool failed_ = false;
};

}  // namespace tovren::staging
