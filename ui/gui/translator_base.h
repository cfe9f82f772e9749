// A translator that answers Qt's translation requests from the message
// catalogues: a derived translator maps (context, source text) pairs to
// message ids, and a source text mapped under the empty context serves
// every context that lacks it.
#pragma once

#include <QTranslator>
#include <cstdint>
#include <map>

#include "sup++/core/y_base.h"
#include "sup++/text/y_string.h"

class YTranslatorBase : public QTranslator, public TQ::YBase {
  Q_OBJECT
 public:
  explicit YTranslatorBase(QObject* parent);
  ~YTranslatorBase() override;

  QString translate(const char* context, const char* sourceText, const char* disambiguation,
                    int n) const override;

 protected:
  // Fills the map; a derived translator calls AddStringMap for its texts.
  virtual void LoadStringMap() = 0;
  // map[context][sourceText] = messageId, replacing an earlier id.
  void AddStringMap(const TQ::YString& context, const TQ::YString& sourceText, uint32_t messageId);
  // The same under the empty context.
  void AddStringMap(const TQ::YString& sourceText, uint32_t messageId);

 private:
  // The id of sourceText under context; false when it has none there.
  bool Find(const TQ::YString& context, const TQ::YString& sourceText, uint32_t* id) const;

  std::map<TQ::YString, std::map<TQ::YString, uint32_t>> m_stringMap;
};
