#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/framework/diagnostics/message_table.h"

namespace zandrel {

enum class GPMessageType {
  kInformative = 0,
  kDefinition = 1,  // The host's first line: the tool and its values.
  kStart = 2,
  kStop = 3,
  kWarning = 50,
  kError = 100,
  kDatabaseError = 102,
  kAbort = 200,
};

struct GPMessage {
  GPMessageType type = GPMessageType::kInformative;
  int code = 0;  // A `Message`, an HRESULT, or a code that the tool chose.
  std::string text;
  std::optional<int> parameter;  // The index of the parameter that it is about.

  bool IsError() const { return type >= GPMessageType::kError; }
  bool IsWarning() const { return type == GPMessageType::kWarning; }
};

template <class... Args>
GPMessage CodedMessage(GPMessageType type, Message message, const Args&... args) {
  return {type, static_cast<int>(message), MessageText(message, args...)};
}

// What a tool tells its user. May be used from several threads at once.
struct IGPMessages : IUnknown {
  static constexpr GUID kIid = "{0696AA9D-C26B-4A3E-89B7-3763EA11F16C}"_guid;

  virtual int Count() const = 0;
  virtual std::vector<GPMessage> All() const = 0;
  virtual bool HasError() const = 0;

  // A message about a parameter takes the place of that parameter's earlier one, unless it would hide an error.
  virtual void Add(GPMessage message) = 0;
  // Gives the message at `index` a new text, as progress lines do. No effect where there is no message yet.
  virtual void Replace(int index, std::string text) = 0;
  virtual void ClearParameter(int parameter) = 0;

  void AddMessage(std::string text) { Add({GPMessageType::kInformative, 0, std::move(text)}); }
  void AddWarning(std::string text) { Add({GPMessageType::kWarning, 0, std::move(text)}); }
  void AddError(int code, std::string text) { Add({GPMessageType::kError, code, std::move(text)}); }
  void AddError(HRESULT hr, std::string text) { AddError(static_cast<int>(hr.code), std::move(text)); }

  // The same from the message table: `messages.AddError(Message::kDoesNotExist, path.Text());`
  template <class... Args>
  void AddMessage(Message message, const Args&... args) {
    Add(CodedMessage(GPMessageType::kInformative, message, args...));
  }
  template <class... Args>
  void AddWarning(Message message, const Args&... args) {
    Add(CodedMessage(GPMessageType::kWarning, message, args...));
  }
  template <class... Args>
  void AddError(Message message, const Args&... args) {
    Add(CodedMessage(GPMessageType::kError, message, args...));
  }
};

// Told of each message as it is added or replaced. Calls never overlap, and must not use the messages object.
using GPMessageListener = std::function<void(int index, const GPMessage& message)>;

ComPtr<IGPMessages> NewGPMessages(GPMessageListener listener = {});

}  // namespace zandrel
