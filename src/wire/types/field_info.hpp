/*
 * Models form fields in two directions: requests carry FieldValue lists with what was entered,
 * while the info answer carries FieldInfo lists that describe the inputs. FieldInfo is built from
 * the smaller records declared before it, and AdditionalFieldInfo wraps a list of FieldInfo under
 * a datasource type name. Each record has a JsonFields overload that ties its keys to its members,
 * so nested lists are described level by level.
 */
#pragma once
// Connection and query form fields: what the user entered (FieldValue) and how
// a field is described to the front end (FieldInfo and its parts).

#include <string>
#include <tuple>

#include "wire/types/enums.hpp"
#include "wire/types/json_codec.hpp"

namespace dbpg::wire::types {

struct FieldValue {
  std::string Name;
  // Both forms of input exist side by side and nothing in the record says which one is in use; the
  // code that reads a field has to know whether to take Value or MultiValue.
  std::string Value;
  List<std::string> MultiValue;
  friend bool operator==(const FieldValue&, const FieldValue&) = default;
};
// The quoted keys are what clients see, so a member can be renamed freely but a key cannot. A new
// member needs an entry here too: without one the code still compiles and == compares the member,
// but the description does not include it.
constexpr auto JsonFields(std::type_identity<FieldValue>) {
  return std::tuple{Field("name", &FieldValue::Name), Field("value", &FieldValue::Value),
                    Field("multi_value", &FieldValue::MultiValue)};
}

struct LabelLanguage {
  std::string Region;
  std::string Value;
  friend bool operator==(const LabelLanguage&, const LabelLanguage&) = default;
};
constexpr auto JsonFields(std::type_identity<LabelLanguage>) {
  return std::tuple{Field("region", &LabelLanguage::Region), Field("value", &LabelLanguage::Value)};
}

struct StringFormatParameter {
  std::string Name;
  std::string Output;
  friend bool operator==(const StringFormatParameter&, const StringFormatParameter&) = default;
};
constexpr auto JsonFields(std::type_identity<StringFormatParameter>) {
  return std::tuple{Field("name", &StringFormatParameter::Name), Field("output", &StringFormatParameter::Output)};
}

struct FieldValidation {
  std::string Type;
  // Text whatever the kind of validation, so a numeric bound would be carried as "10" and has to
  // be parsed by its reader.
  std::string Value;
  friend bool operator==(const FieldValidation&, const FieldValidation&) = default;
};
constexpr auto JsonFields(std::type_identity<FieldValidation>) {
  return std::tuple{Field("type", &FieldValidation::Type), Field("value", &FieldValidation::Value)};
}

struct FieldInfo {
  // Labels, Placeholder and Help each hold a list of region and text pairs; the record does not
  // prevent a region from appearing twice.
  List<LabelLanguage> Labels;
  List<LabelLanguage> Placeholder;
  List<LabelLanguage> Help;
  List<StringFormatParameter> StringFormatParameters;
  std::string Type;
  std::string Name;
  std::string Value;
  List<std::string> MultiValue;
  // Holds texts in the form of PluginFileTypeJson, which is ".json" with its dot.
  List<PluginFileType> FileType;
  List<FieldValidation> Validation;
  // False unless set, so a field that needs the flag must ask for it explicitly.
  bool KeepSecure = false;
  friend bool operator==(const FieldInfo&, const FieldInfo&) = default;
};
constexpr auto JsonFields(std::type_identity<FieldInfo>) {
  return std::tuple{Field("labels", &FieldInfo::Labels),
                    Field("placeholder", &FieldInfo::Placeholder),
                    Field("help", &FieldInfo::Help),
                    Field("string_format_parameters", &FieldInfo::StringFormatParameters),
                    Field("type", &FieldInfo::Type),
                    Field("name", &FieldInfo::Name),
                    Field("value", &FieldInfo::Value),
                    Field("multi_value", &FieldInfo::MultiValue),
                    Field("file_type", &FieldInfo::FileType),
                    Field("validation", &FieldInfo::Validation),
                    Field("keep_secure", &FieldInfo::KeepSecure)};
}

// Uses the same FieldInfo as the common connect fields, so a change to FieldInfo shows in both
// lists of InfoResponse.
struct AdditionalFieldInfo {
  std::string DatasourceTypeName;
  List<FieldInfo> ConnectFields;
  friend bool operator==(const AdditionalFieldInfo&, const AdditionalFieldInfo&) = default;
};
constexpr auto JsonFields(std::type_identity<AdditionalFieldInfo>) {
  return std::tuple{Field("datasource_type_name", &AdditionalFieldInfo::DatasourceTypeName),
                    Field("connect_fields", &AdditionalFieldInfo::ConnectFields)};
}

}  // namespace dbpg::wire::types
