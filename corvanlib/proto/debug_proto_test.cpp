// Checks the schema that start-up registers. The test reaches it only through protobuf's
// generated pool and factory, never through the generated classes, so it also shows that the
// start-up unit alone keeps the schema in a program.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvan {
namespace debug_proto_test {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::MessageFactory;

// One expected field, compared member by member with the FieldDescriptor at the same index in
// MessagesAndFieldsAreDeclaredInOrder.
struct Field {
  int number;
  const char* name;
  FieldDescriptor::Type type;
  FieldDescriptor::Label label;
  const char* message_type;  // full name of a message-typed field, else ""
};

// One expected message: its short name, prefixed with "photonarch.pb." when compared, and its
// fields in declaration order.
struct Message {
  const char* name;
  std::vector<Field> fields;
};

// Short aliases keep the expected table to one field per line.
constexpr auto kRequired = FieldDescriptor::LABEL_REQUIRED;
constexpr auto kOptional = FieldDescriptor::LABEL_OPTIONAL;
constexpr auto kRepeated = FieldDescriptor::LABEL_REPEATED;
constexpr auto kDouble = FieldDescriptor::TYPE_DOUBLE;
constexpr auto kUint32 = FieldDescriptor::TYPE_UINT32;
constexpr auto kInt32 = FieldDescriptor::TYPE_INT32;
constexpr auto kBool = FieldDescriptor::TYPE_BOOL;
constexpr auto kString = FieldDescriptor::TYPE_STRING;
constexpr auto kMessage = FieldDescriptor::TYPE_MESSAGE;

// The schema the registered file must match, in declaration order. Messages and fields are both
// compared by index, so reordering either here or in the schema fails the test. The function-local
// static builds the table once, on first use.
const std::vector<Message>& ExpectedMessages() {
  static const std::vector<Message> kMessages = {
      {"CVec3",
       {{1, "x", kDouble, kRequired, ""},
        {2, "y", kDouble, kRequired, ""},
        {3, "z", kDouble, kRequired, ""}}},
      {"CImuSample",
       {{1, "time", kDouble, kRequired, ""},
        {2, "accel", kMessage, kRequired, "photonarch.pb.CVec3"},
        {3, "gyro", kMessage, kRequired, "photonarch.pb.CVec3"},
        {4, "flags", kUint32, kOptional, ""}}},
      {"COpticalSample",
       {{1, "id", kInt32, kRequired, ""},
        {2, "axis", kInt32, kRequired, ""},
        {3, "time", kDouble, kRequired, ""},
        {4, "angle", kDouble, kOptional, ""},
        {5, "width", kDouble, kRequired, ""},
        {6, "flags", kUint32, kOptional, ""},
        {7, "flags2", kUint32, kOptional, ""}}},
      {"COpticalFrame",
       {{1, "serial_number", kUint32, kRequired, ""},
        {2, "axis", kInt32, kOptional, ""},
        {3, "left_sync_time", kDouble, kOptional, ""},
        {4, "right_sync_time", kDouble, kOptional, ""},
        {5, "sync_width", kDouble, kOptional, ""},
        {6, "ideal_period", kDouble, kOptional, ""},
        {7, "average_period", kDouble, kOptional, ""},
        {8, "previous_period", kDouble, kOptional, ""},
        {9, "left_sync_is_real", kBool, kOptional, ""},
        {10, "right_sync_is_real_as_it_gets", kBool, kOptional, ""},
        {11, "high_frame_jitter", kBool, kOptional, ""},
        {12, "sample_angle_estimate", kDouble, kOptional, ""},
        {13, "samples", kMessage, kRepeated, "photonarch.pb.COpticalSample"},
        {14, "unique_base_id", kInt32, kOptional, ""}}},
      {"CBaseConfig", {{1, "base_config_json", kString, kOptional, ""}}},
      {"CDynamicState", {{1, "dynamic_state_json", kString, kOptional, ""}}},
      {"CBaseConfigAndDynamicState",
       {{1, "base_config", kMessage, kRequired, "photonarch.pb.CBaseConfig"},
        {2, "dynamic_state", kMessage, kRequired, "photonarch.pb.CDynamicState"}}},
      {"CRecord",
       {{1, "systime", kDouble, kOptional, ""},
        {2, "imu_sample", kMessage, kOptional, "photonarch.pb.CImuSample"},
        {3, "optical_sample", kMessage, kOptional, "photonarch.pb.COpticalSample"},
        {4, "optical_frame", kMessage, kOptional, "photonarch.pb.COpticalFrame"},
        {5, "bdx", kMessage, kOptional, "photonarch.pb.CBaseConfigAndDynamicState"}}},
      {"CHeader",
       {{1, "time", kUint32, kOptional, ""},
        {2, "tracked_object_json", kString, kOptional, ""},
        {3, "firmware_version", kString, kOptional, ""},
        {4, "hardware_revision", kString, kOptional, ""},
        {5, "wireless_dongle_serial_number", kString, kOptional, ""},
        {6, "systime", kDouble, kOptional, ""},
        {7, "photonarch_db_json", kString, kOptional, ""}}},
  };
  return kMessages;
}

// Looks the file up by name in the generated pool; null if nothing linked into the program
// registered it.
const FileDescriptor* RegisteredFile() {
  return DescriptorPool::generated_pool()->FindFileByName("photonarch_debug.proto");
}

// The file must stand alone: proto2, the photonarch.pb package, no imports, and no enums,
// extensions or services at top level.
TEST(DebugProto, FileIsRegisteredWithItsPackageAndNothingElse) {
  const FileDescriptor* file = RegisteredFile();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->name(), "photonarch_debug.proto");
  EXPECT_EQ(file->package(), "photonarch.pb");
  EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO2);
  EXPECT_EQ(file->dependency_count(), 0);
  EXPECT_EQ(file->enum_type_count(), 0);
  EXPECT_EQ(file->extension_count(), 0);
  EXPECT_EQ(file->service_count(), 0);
}

// Walks the file's messages and fields by index against ExpectedMessages. The count checks use
// ASSERT, so a size mismatch stops the test before the loops index past the end of the expected
// vectors.
TEST(DebugProto, MessagesAndFieldsAreDeclaredInOrder) {
  const FileDescriptor* file = RegisteredFile();
  ASSERT_NE(file, nullptr);
  const std::vector<Message>& expected = ExpectedMessages();
  ASSERT_EQ(file->message_type_count(), static_cast<int>(expected.size()));
  for (int m = 0; m < file->message_type_count(); ++m) {
    const Descriptor* message = file->message_type(m);
    // Each failure then names its message and, inside the inner loop, its field.
    SCOPED_TRACE(message->full_name());
    EXPECT_EQ(message->full_name(), std::string("photonarch.pb.") + expected[m].name);
    EXPECT_EQ(message->nested_type_count(), 0);
    EXPECT_EQ(message->enum_type_count(), 0);
    ASSERT_EQ(message->field_count(), static_cast<int>(expected[m].fields.size()));
    for (int f = 0; f < message->field_count(); ++f) {
      const FieldDescriptor* field = message->field(f);
      const Field& want = expected[m].fields[f];
      SCOPED_TRACE(field->name());
      EXPECT_EQ(field->number(), want.number);
      EXPECT_EQ(field->name(), want.name);
      EXPECT_EQ(field->type(), want.type);
      EXPECT_EQ(field->label(), want.label);
      // No field may declare an explicit default.
      EXPECT_FALSE(field->has_default_value());
      // A null message_type becomes the empty string, which is what the table gives every field
      // that is not a message.
      EXPECT_EQ(field->message_type() ? field->message_type()->full_name() : "", want.message_type);
    }
  }
}

// Each message's prototype from the generated factory must exist and must describe that same
// message.
TEST(DebugProto, FactoryHandsOutDefaultInstancesOfEveryMessage) {
  const FileDescriptor* file = RegisteredFile();
  ASSERT_NE(file, nullptr);
  for (int m = 0; m < file->message_type_count(); ++m) {
    const Descriptor* message = file->message_type(m);
    SCOPED_TRACE(message->full_name());
    const google::protobuf::Message* prototype =
        MessageFactory::generated_factory()->GetPrototype(message);
    ASSERT_NE(prototype, nullptr);
    EXPECT_EQ(prototype->GetDescriptor(), message);
    // Only messages with required fields start out uninitialised.
    bool has_required = false;
    // Only a message's own required fields count: a default instance sets no submessages, so a
    // required field inside an optional one cannot make it uninitialised. For example, CVec3 has
    // three required fields and starts uninitialised, while CRecord has none and starts
    // initialised.
    for (int f = 0; f < message->field_count(); ++f)
      has_required |= message->field(f)->is_required();
    EXPECT_EQ(prototype->IsInitialized(), !has_required);
  }
}

}  // namespace debug_proto_test
}  // namespace corvan
