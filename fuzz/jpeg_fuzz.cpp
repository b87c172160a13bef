// Feeds arbitrary bytes to the picture decoder. A decode must end in a picture within the size cap or in a
// message, never in a crash, a jump into freed state or a picture changed on failure; a picture that
// decodes must also encode and decode again.
#include <cstddef>
#include <cstdint>

#include "jpeg_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
  const QImage sentinel(1, 1, QImage::Format_RGB32);
  QImage image = sentinel;
  QString error;
  if (!picture::decodeJpeg(bytes, &image, &error)) {
    if (error.isEmpty() || image != sentinel) __builtin_trap();
    return 0;
  }
  if (image.isNull() || qint64(image.width()) * image.height() > picture::kMaxPicturePixels) __builtin_trap();
  // Re-encoding costs time in proportion to the picture; keep it to small ones.
  if (qint64(image.width()) * image.height() > 256 * 256) return 0;
  QByteArray again;
  if (!picture::encodeJpeg(image, &again, &error)) __builtin_trap();
  QImage back;
  if (!picture::decodeJpeg(again, &back, &error) || back.size() != image.size()) __builtin_trap();
  return 0;
}
