// The thirteen entity extractors. Each finds every entity of its kind in a
// text and returns them with UTF-8 byte spans; none keeps state, so all may be
// called from any thread at once.
//
// The engine runs them in this order: email, url-entity, ip, phone, uuid,
// secret, file-path, timestamp-entity, color, username, measurement,
// credit-card, money.
#pragma once

#include <string_view>
#include <vector>

#include "engine/src/core/interfaces.h"

namespace tervo::engine::extractors {

#define TERVO_ENTITY_EXTRACTOR(Name, Id)                               \
  class Name final : public EntityExtractor {                          \
   public:                                                             \
    std::string_view id() const override { return Id; }                \
    std::vector<Entity> extract(std::string_view text) const override; \
  }

TERVO_ENTITY_EXTRACTOR(EmailExtractor, "email");
TERVO_ENTITY_EXTRACTOR(UrlExtractor, "url-entity");
TERVO_ENTITY_EXTRACTOR(IpExtractor, "ip");
TERVO_ENTITY_EXTRACTOR(PhoneExtractor, "phone");
TERVO_ENTITY_EXTRACTOR(UuidExtractor, "uuid");
TERVO_ENTITY_EXTRACTOR(SecretExtractor, "secret");
TERVO_ENTITY_EXTRACTOR(FilePathExtractor, "file-path");
TERVO_ENTITY_EXTRACTOR(TimestampExtractor, "timestamp-entity");
TERVO_ENTITY_EXTRACTOR(ColorExtractor, "color");
TERVO_ENTITY_EXTRACTOR(UsernameExtractor, "username");
TERVO_ENTITY_EXTRACTOR(MeasurementExtractor, "measurement");
TERVO_ENTITY_EXTRACTOR(CreditCardExtractor, "credit-card");
TERVO_ENTITY_EXTRACTOR(MoneyExtractor, "money");

#undef TERVO_ENTITY_EXTRACTOR

}  // namespace tervo::engine::extractors
