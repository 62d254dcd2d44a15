#pragma once

#include <QObject>

#include <cstdint>
#include <QPointer>
#include <QString>
#include <QWebEnginePage>

#include "shell/app.h"

namespace qv::shell::qt {

// The one object a page sees on its web channel. The label is the host's, never the page's.
class Bridge : public QObject {
  Q_OBJECT
 public:
  Bridge(AppCore& core, QString label, QWebEnginePage* page, QObject* parent)
      : QObject(parent), core_(core), label_(std::move(label)), page_(page) {}

  // Calls and answers are tied to the document that made them: a navigation counts up. Until the
  // new document says hello, calls still arriving from the old one are answered into the void.
  void new_document() { ++document_; }
  // The page shows one of the application's own pages; no other page gets our messages.
  bool local_document() const;
  void deliver_answer(std::uint64_t document, int id, bool ok, const QString& json);
  void deliver_event(const QString& name, const QString& json);

 public Q_SLOTS:
  void hello();
  void invoke(int id, const QString& cmd, const QString& args_json);

 Q_SIGNALS:
  void answered(int id, bool ok, const QString& json);
  void event(const QString& name, const QString& payload_json);

 private:
  AppCore& core_;
  QString label_;
  QPointer<QWebEnginePage> page_;
  // Loop thread only. 0 is no document: what carries it is never delivered.
  std::uint64_t document_ = 0;
  std::uint64_t greeted_ = 0;  // the document whose own channel said hello
};

}  // namespace qv::shell::qt
