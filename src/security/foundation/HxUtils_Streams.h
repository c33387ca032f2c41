#pragma once
// Stream helpers of HxUtils: where a value lies inside a stream, line input and output, and the
// compression interface with its placeholder implementation.

#include <memory>

#include "core/CLRClasses.h"
#include "rtl/Streams.h"
#include "rtl/System.h"

// Where a value lies inside a stream; the stream is not owned.
struct THxStreamInfoRec {
  TStream* Stream = nullptr;
  Int64 Position = 0;
  Int64 Count = 0;
};

class THxStreamInfo : public TObject {
  NY_CLASS(THxStreamInfo, TObject)
 public:
  THxStreamInfo() = default;
  THxStreamInfo(TStream* stream, Int64 position, Int64 count) { Init(stream, position, count); }

  void Init(TStream* stream, Int64 position, Int64 count) {
    Stream = stream;
    Position = position;
    Count = count;
  }
  // A null source raises EHxError seInvalidInputArgs.
  void Assign(const THxStreamInfo* source);
  void AssignRec(const THxStreamInfoRec& rec) { Init(rec.Stream, rec.Position, rec.Count); }

  TStream* Stream = nullptr;  // not owned
  Int64 Position = 0;
  Int64 Count = 0;
};

// Line input and output over any stream. An instance keeps its read buffer between calls, so
// one instance serves one thread at a time.
class TStreamUtils : public TObject {
  NY_CLASS(TStreamUtils, TObject)
 public:
  // Reads the next line from the stream's position: a line ends at LF, CR or CRLF, which is
  // consumed and not returned, or at the end of the stream. At most maxLength bytes are
  // consumed (negative: no limit); a longer line is returned in pieces. The bytes are decoded
  // with encoding (the default encoding, UTF-8, when null). The stream stands behind the bytes
  // consumed. Returns false with an empty line at the end of the stream and also for an empty
  // line, which is consumed.
  bool ReadLine(TStream* stream, AnsiString& line, Integer maxLength = -1,
                const Encoding* encoding = nullptr);
  // Writes the bytes of text (UTF-8, as they stand), then one line feed.
  static void WriteLine(TStream* stream, std::string_view text);

 private:
  TBytes buffer_;
};

// A compressor of record data.
class IHxCompression {
 public:
  // Compresses the sourceCount bytes from sourceOffset into dest from destOffset; destCount
  // holds the free room on entry and the bytes produced on return.
  virtual bool Compress(const TBytes& source, Integer sourceOffset, Integer sourceCount,
                        TBytes& dest, Integer destOffset, Integer& destCount, bool flush) = 0;
  // Decompresses from sourceOffset (sourceOffset and sourceCount advance over what was used)
  // into dest from destOffset; destCount as for Compress. True when the input is used up.
  virtual bool Decompress(const TBytes& source, Integer& sourceOffset, Integer& sourceCount,
                          TBytes& dest, Integer destOffset, Integer& destCount) = 0;
  // Whole-buffer forms.
  virtual TBytes CompressBuffer(const TBytes& data) = 0;
  virtual TBytes DecompressBuffer(const TBytes& data) = 0;

 protected:
  ~IHxCompression() = default;
};

using IHxCompressionRef = std::shared_ptr<IHxCompression>;

inline constexpr const char* SOperationNotImplemented = "Operation is not implemented";

// A placeholder that produces no output: Compress and Decompress report 0 bytes, the buffer
// forms raise "Operation is not implemented". Data passed through it is lost, so nothing that
// negotiates compression may offer or accept it; it exists so that a session without a real
// compressor still has the interface's shape.
class THxZCompression : public TObject, public IHxCompression {
  NY_CLASS(THxZCompression, TObject)
 public:
  bool Compress(const TBytes& source, Integer sourceOffset, Integer sourceCount, TBytes& dest,
                Integer destOffset, Integer& destCount, bool flush) override;
  bool Decompress(const TBytes& source, Integer& sourceOffset, Integer& sourceCount, TBytes& dest,
                  Integer destOffset, Integer& destCount) override;
  TBytes CompressBuffer(const TBytes& data) override;
  TBytes DecompressBuffer(const TBytes& data) override;
};
