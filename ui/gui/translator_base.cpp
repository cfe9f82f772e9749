/*
 * Answers a Qt translation request by looking up its context and source text in a two-level map,
 * filled through AddStringMap, and handing the id found to GuiText.
 */
#include "ui/gui/translator_base.h"

#include "ui/gui/gui_catalogue.h"

YTranslatorBase::YTranslatorBase(QObject* parent)
    : QTranslator(parent), TQ::YBase("YTranslatorBase", true) {}

YTranslatorBase::~YTranslatorBase() {}

QString YTranslatorBase::translate(const char* context, const char* sourceText,
                                   const char* disambiguation, int n) const {
  const TQ::YString source(sourceText);
  uint32_t id = 0;
  // The second lookup runs only when the first fails, so a text mapped under the request's own
  // context wins over the same text under the empty one.
  if (Find(TQ::YString(context), source, &id) || Find(TQ::YString(""), source, &id))
    return GuiText(id);
  return QTranslator::translate(context, sourceText, disambiguation, n);
}

void YTranslatorBase::AddStringMap(const TQ::YString& context, const TQ::YString& sourceText,
                                   uint32_t messageId) {
  // The first text of a context also creates the context's inner map.
  m_stringMap[context][sourceText] = messageId;
}

void YTranslatorBase::AddStringMap(const TQ::YString& sourceText, uint32_t messageId) {
  AddStringMap(TQ::YString(""), sourceText, messageId);
}

bool YTranslatorBase::Find(const TQ::YString& context, const TQ::YString& sourceText,
                           uint32_t* id) const {
  // find adds no entry for an unknown context, as operator[] would.
  const auto texts = m_stringMap.find(context);
  if (texts == m_stringMap.end()) return false;
  const auto entry = texts->second.find(sourceText);
  if (entry == texts->second.end()) return false;
  *id = entry->second;
  return true;
}
