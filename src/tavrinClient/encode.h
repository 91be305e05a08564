#pragma once

#include <cstddef>
#include <string>

#include "tavrinClient/http.h"
#include "tavrinClient/records.h"

namespace tavrin::update {

// Encodes the record as one compact JSON object with all fifteen keys in field
// order. An empty federation link is written as null: older servers drop a
// user whose link names no storage provider. A field the fetched record
// lacked is written as null. -1 when it cannot be encoded.
int encode_json(const UserData& record, std::string& body);

// Writes the JSON of encode_json in pieces: the fields, each attribute, the end.
class RecordWriter {
 public:
  explicit RecordWriter(const UserData& record) : record_(&record) {}
  // Appends the next piece to out; false once the record is all written.
  bool next(std::string& out);

 private:
  enum class Stage { Fields, Attributes, Done };
  const UserData* record_;
  Stage stage_ = Stage::Fields;
  JsonMap::const_iterator at_;
};

// The body of the update request: the record as encode_json writes it,
// written while it is sent, so that a large record is not held twice.
class RecordBody : public BodySource {
 public:
  RecordBody() = default;
  // The writer points into the record, which therefore stays where it is.
  RecordBody(const RecordBody&) = delete;
  RecordBody& operator=(const RecordBody&) = delete;
  // Takes the record and measures its JSON; -1 when it cannot be encoded.
  int set(UserData&& record);
  const UserData& record() const { return record_; }
  size_t size() const override { return size_; }
  void rewind() override;
  bool next(std::string& out) override;

 private:
  UserData record_;
  size_t size_ = 0;
  RecordWriter writer_{record_};
};

}  // namespace tavrin::update
