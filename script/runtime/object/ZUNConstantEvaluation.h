// The String member Calculate evaluates its text as a constant expression. The evaluator is
// the script compiler's, which lies above this library: the compiler library installs it
// (ZUNInstallConstantEvaluator), and until then Calculate answers that it cannot.
#pragma once

class ZUNObject;
class ZUNSourceStream;

// Evaluates the text from its read position: null and a new value the caller owns in
// *result, or the message (valid on the calling thread until its next evaluation).
using ZUNTextEvaluator = const char* (*)(ZUNObject** result, const ZUNSourceStream& text);

void ZUNSetTextEvaluator(ZUNTextEvaluator evaluator);
ZUNTextEvaluator ZUNGetTextEvaluator();
