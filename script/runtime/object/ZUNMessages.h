// The fixed messages of the script runtime, in one table. An operation that fails answers
// the address of its row's text; null is success. Classes that share a message share its
// row, so add a row only for a text not yet in the table.
#pragma once

// clang-format off
#define ZUN_MESSAGE_TABLE(ROW)                                                       \
    ROW(UndefinedElement,         "定義されていない要素参照です。")                 \
    ROW(UndefinedMemberFunction,  "定義されていないメンバ関数の呼び出しです。")     \
    ROW(UndefinedBoolean,         "定義されていない boolean への変換です。")        \
    ROW(UndefinedSizeOf,          "定義されていない sizeof 演算子です。")           \
    ROW(UndefinedIntegerCast,     "定義されていない整数への型変換です")             \
    ROW(UndefinedRealCast,        "定義されていない実数への型変換です")             \
    ROW(UndefinedStringCast,      "定義されていない文字列への型変換です")           \
    ROW(UndefinedSave,            "オブジェクトのシリアル化処理が定義されていません。") \
    ROW(UndefinedLoad,            "オブジェクトの再構成処理が定義されていません。") \
    ROW(OutOfMemory,              "メモリ確保に失敗しました。")                     \
    ROW(ArgumentCount,            "関数の引数の数が一致しません。")                 \
    ROW(IntegerArgument,          "整数型引数に不正な型のオブジェクトが渡されました。") \
    ROW(RealArgument,             "実数型引数に不正な型のオブジェクトが渡されました。") \
    ROW(StringArgument,           "文字列型引数に不正な型のオブジェクトが渡されました。") \
    ROW(UnknownMemberFunction,    "定義されていないメンバ関数を呼び出しています。") \
    ROW(InvalidMemberCalled,      "不正なメンバ関数を呼び出そうとしました。")       \
    ROW(InvalidMemberCalling,     "不正なメンバ関数を呼び出そうとしています。")     \
    ROW(NoSourceObject,           "代入元オブジェクトが存在しません。")             \
    ROW(NoTheSourceObject,        "代入元のオブジェクトが存在しません。")           \
    ROW(DivisionByZero,           "零除算エラー。\n")                              \
    ROW(UndefinedBinaryOperator,  "未定義の二項演算子です。")                       \
    ROW(UndefinedIntegerUnary,    "Integer 型に未定義の単項演算子です。")           \
    ROW(IntegerSaveFailed,        "整数値の保存に失敗しました。")                   \
    ROW(IntegerLoadFailed,        "整数値の読み込みに失敗しました。")               \
    ROW(UndefinedRealOperation,   "定義されていない Real 型の演算です。")           \
    ROW(UndefinedRealUnary,       "定義されていない Real 型の単項演算子です。")     \
    ROW(RealWriteFailed,          "実数値の書き出しに失敗しました。")               \
    ROW(RealLoadFailed,           "実数値の読み込みに失敗しました。")               \
    ROW(NoReferentUnary,          "参照先のないオブジェクトに対して単項演算子を実行しようとしています。") \
    ROW(NoReferentBinary,         "参照先のないオブジェクトに対して二項演算子を実行しようとしています。") \
    ROW(NoReferentCompare,        "参照先のないオブジェクトに対して比較演算子を実行しようとしています。") \
    ROW(NoReferentElement,        "参照先のないオブジェクトに対してメンバ変数を参照しようとしています。") \
    ROW(NoReferentInteger,        "参照先の無い整数値ロードです")                   \
    ROW(NoReferentReal,           "参照先の無い実数値ロードです")                   \
    ROW(NoReferentString,         "参照先の無い文字列への変換です")                 \
    ROW(UndefinedArrayUnary,      "定義されていない Array 型の単項演算子です。")    \
    ROW(UndefinedArrayCompare,    "定義されていない Array 型の比較演算です。")      \
    ROW(UndefinedArrayOperation,  "定義されていない Array 型の演算です。")          \
    ROW(ArrayIndexNotInteger,     "Array 型の指標は整数型でなければなりません。")   \
    ROW(ArrayBounds,              "配列の境界を越えています。")                     \
    ROW(ArrayConversion,          "定義されていない Array 型への変換です。")        \
    ROW(UnknownFunction,          "定義されていない関数を呼び出しています。")       \
    ROW(InvalidFunctionCalled,    "不正な関数を呼び出そうとしました。")             \
    ROW(FirstArgumentMissing,     "第1引数が指定されていません。")                  \
    ROW(SecondArgumentMissing,    "第2引数が指定されていません。")                  \
    ROW(ArrayLimit,               "配列境界サイズを超えています。")                 \
    ROW(ArgumentMissing,          "引数が指定されていません。")                     \
    ROW(ArrayLoadFailed,          "配列オブジェクトの読み込みに失敗しました。")     \
    ROW(UndefinedHashUnary,       "定義されていない Hash 型の単項演算子です。")     \
    ROW(UndefinedHashCompare,     "定義されていない Hash 型の比較です。")           \
    ROW(HashIndexRange,           "Hash 型の指標が範囲外です。")                    \
    ROW(HashAssignment,           "定義されていない Hash 型への代入です。")         \
    ROW(HashOperation,            "定義されていない Hash 型への演算です。")         \
    ROW(HashLoadFailed,           "連想配列の読み込みに失敗しました。")             \
    ROW(IndexMissing,             "指標が指定されていません。")                     \
    ROW(IndexNotIntegerOrString,  "指標は整数、または文字列でなければなりません。") \
    ROW(BufferAssignment,         "Buffer への不正な代入です")                      \
    ROW(UndefinedBufferUnary,     "Buffer の定義されていない単項演算子です")        \
    ROW(UndefinedBufferOperation, "Buffer の定義されていない演算子です")            \
    ROW(UndefinedBufferCompare,   "Buffer の定義されていない比較演算子です")        \
    ROW(UndefinedStringOperation, "定義されていない String 型の演算です。")         \
    ROW(UndefinedStringUnary,     "定義されていない String 型の単項演算子です。")   \
    ROW(UndefinedStringCompare,   "定義されていない String 型の比較です。")         \
    ROW(UndefinedAssignment,      "定義されていない代入操作です。")                 \
    ROW(UndefinedUnary,           "定義されていない単項演算子です。")               \
    ROW(UndefinedOperation,       "定義されていない演算操作です。")                 \
    ROW(UndefinedComparison,      "定義されていない比較操作です。")                 \
    ROW(UndefinedFunctionCall,    "定義されていない関数の呼び出しです。")           \
    ROW(IndexOutOfRange,          "指標が範囲外です。")                             \
    ROW(FunctionDefinedTwice,     "既に定義されている関数を追加しようとしました。") \
    ROW(UndefinedFunctionEnd,     "未定義関数の終了アドレスを設定しようとしています。") \
    ROW(UndefinedBinaryOperand,   "定義されていない二項演算子です。")               \
    ROW(UndefinedComparisonOperator, "定義されていない比較演算子です。")            \
    ROW(PluginMoveFault,          "代入操作中にプラグインでエラーが発生しました。") \
    ROW(PluginUnaryFault,         "単項演算子実行中にプラグインでエラーが発生しました。") \
    ROW(PluginOperateFault,       "二項演算子実行中にプラグインでエラーが発生しました。") \
    ROW(PluginCompareFault,       "比較演算子実行中にプラグインでエラーが発生しました。") \
    ROW(PluginElementFault,       "メンバ変数参照中にプラグインでエラーが発生しました。") \
    ROW(PluginQueryFault,         "メンバ関数照会中にプラグインでエラーが発生しました。") \
    ROW(PluginCallFault,          "メンバ関数呼び出し中にプラグインでエラーが発生しました。") \
    ROW(PluginCommitFault,        "CommitAllReference 関数呼び出し中にプラグインでエラーが発生しました。") \
    ROW(PluginSaveFault,          "Save 関数呼び出し中にプラグインでエラーが発生しました。") \
    ROW(PluginLoadFault,          "Load 関数呼び出し中にプラグインでエラーが発生しました。") \
    ROW(PluginDumpFault,          "DumpObject 関数呼び出し中にプラグインでエラーが発生しました。") \
    ROW(StackSizeOf,              "stack への不正な sizeof 演算子です。")           \
    ROW(StructureAssignment,      "構造体への定義されていない代入操作です。")       \
    ROW(StructureOperation,       "構造体への定義されていない演算操作です。")       \
    ROW(StructureComparison,      "構造体への定義されていない比較操作です。")       \
    ROW(StaticStructureMember,    "静的クラスに対して動的にメンバを構築しようとしています。") \
    ROW(DuplicateMember,          "二重にメンバ変数を定義しています。")             \
    ROW(UndefinedMemberVariable,  "未定義のメンバ変数を参照しています。")           \
    ROW(StructureFunction,        "構造体の定義されていない関数を呼び出しています。") \
    ROW(NoCompareSource,          "比較元オブジェクトが存在しません。")             \
    ROW(StringSaveFailed,         "文字列の書き出しに失敗しました。")               \
    ROW(StringLoadFailed,         "文字列の読み込みに失敗しました。")               \
    ROW(NoReferentFunction,       "参照先のないオブジェクトに対してメンバ関数を呼び出そうとしています。") \
    ROW(OutsideStorageClass,      "記憶クラスにないオブジェクトを参照しています。") \
    ROW(InvalidStorageClass,      "不正な記憶クラスです。")                         \
    ROW(ReferentNotFound,         "参照先オブジェクトが見つかりません。")           \
    ROW(DataLoadFailed,           "データの読み込みに失敗しました。")               \
    ROW(ObjectSaveFailed,         "オブジェクトの保存に失敗しました。")             \
    ROW(ObjectLoadFailed,         "オブジェクトの読み込みに失敗しました。")         \
    ROW(InvalidObjectType,        "オブジェクトの型が不正です。")                   \
    ROW(ObjectNotCreated,         "オブジェクトを生成できませんでした。")          \
    ROW(NakedVoid,                "void はメモリ上に配置できません")                 \
    ROW(NakedNoClassInfo,         "naked メモリ上に配置する構造体情報がありません") \
    ROW(NakedClassNotNaked,       "naked メモリ上に配置する構造体が naked ではありません") \
    ROW(NakedArraySize,           "配列サイズが指定されていません")                 \
    ROW(NakedArrayElement,        "配列要素型が指定されていません")                 \
    ROW(NakedNotPlaceable,        "naked メモリ上に配置できないデータです")         \
    ROW(NoOwnCastEntry,           "内部エラー：this クラスのキャスト情報が見つかりません。") \
    ROW(FunctionRedefined,        "既に定義された関数を再定義しようとしています。") \
    ROW(OverrideReturnType,       "オーバーライド関数の返り値が一致していません。") \
    ROW(NakedOverriddenByObject,  "object クラスで naked モード関数を object 関数でオーバーライドしようとしています") \
    ROW(ObjectOverriddenByNaked,  "object クラスで object モード関数を naked 関数でオーバーライドしようとしています") \
    ROW(InvalidPointerType,       "無効なポインタ型です")                           \
    ROW(IntegerLoadPointer,       "ロード先の整数ポインタが無効です")               \
    ROW(RealLoadPointer,          "ロード先の実数ポインタが無効です")               \
    ROW(IntegerStorePointer,      "ストア先の整数ポインタが無効です")               \
    ROW(RealStorePointer,         "ストア先の実数ポインタが無効です")               \
    ROW(IntegerElementUnary,      "整数型に未定義の単項演算子です。")               \
    ROW(RealElementUnary,         "実数型に未定義の単項演算子です。")               \
    ROW(IntegerElementOperator,   "整数型に未定義の演算子です。")                   \
    ROW(RealElementOperator,      "実数型に未定義の演算子です。")                   \
    ROW(ElementDivisionByZero,    "零除算エラー")                                   \
    ROW(RealDivisionByZero,       "実数零除算エラー")                               \
    ROW(InvalidPointerAssignment, "不正なポインタの代入です")                       \
    ROW(PointerUnary,             "定義されていないポインタへの単項演算子です")     \
    ROW(PointerOperator,          "定義されていないポインタへの演算子です")         \
    ROW(PointerComparison,        "ポインタの定義されていない比較演算子です")       \
    ROW(UndefinedClassFunction,   "定義されていないクラスのメンバ関数を呼び出しています。") \
    ROW(InvalidFunctionEntry,     "不正な関数エントリです。")                       \
    ROW(MoveOverloadFailed,       "@Move オーバーロード関数がエラーを返しました。") \
    ROW(UnaryOverloadFailed,      "@UnaryOperate オーバーロード関数がエラーを返しました。") \
    ROW(OperateOverloadFailed,    "@Operate オーバーロード関数がエラーを返しました。") \
    ROW(CompareOverloadFailed,    "@Compare オーバーロード関数がエラーを返しました。") \
    ROW(BufferStructureFunction,  "定義されていない構造体の関数を呼び出そうとしています") \
    ROW(UndefinedMemberCall,      "定義されていないメンバ関数の呼び出しです")        \
    ROW(UncallableMemberFunction, "呼び出せないメンバ関数です")                      \
    ROW(UndefinedCast,            "未定義の型変換です") \
    ROW(NoNamespaceToRelease,     "解放する名前空間が存在しません。")               \
    ROW(NoNamespace,              "名前空間が存在しません。")                       \
    ROW(NoNamespaceOnStack,       "スタック上に名前空間が存在しません。")           \
    ROW(StackVariableNotFound,    "スタック上に変数が見つかりませんでした。")       \
    ROW(StackWithoutNamespace,    "スタックに名前空間が存在しません。") \
    ROW(NakedReadFault,           "naked モードでメモリ読み込み例外が発生しました") \
    ROW(NakedWriteFault,          "naked モードでメモリ書き出し例外が発生しました") \
    ROW(NakedStackOverflow,       "naked モードでスタックオーバーフロー例外が発生しました") \
    ROW(NakedUndefinedInstruction, "naked モードで不正な命令が実行されました")      \
    ROW(NakedDivisionByZero,      "naked モードでゼロ除算例外が発生しました")       \
    ROW(BadInstructionPointer,    "命令ポインタが不正です") \
    ROW(SecondNotIntegerOrString, "2 番目の引数が整数型でも文字列型でもありません。") \
    ROW(NoStringObjectArgument,   "引数に String オブジェクトが指定されていません") \
    ROW(NoArrayObjectArgument,    "引数に Array オブジェクトが指定されていません") \
    ROW(TrailingSyntaxHead,       "ステートメントの末尾に謎の構文 '")              \
    ROW(TrailingSyntaxTail,       "' を発見しました。")                             \
    ROW(DataBlockOpen,            "Data ブロックが閉じられていません。")            \
    ROW(StructureBlockOpen,       "Structure ブロックが閉じられていません。")       \
    ROW(FunctionBlockOpen,        "Function ブロックが閉じられていません。")        \
    ROW(IfBlockOpen,              "If ブロックが閉じられていません。")              \
    ROW(BeginBlockOpen,           "Begin ブロックが閉じられていません。")           \
    ROW(ForBlockOpen,             "For ブロックが閉じられていません。")             \
    ROW(WhileBlockOpen,           "While ブロックが閉じられていません。")           \
    ROW(RepeatBlockOpen,          "Repeat ブロックが閉じられていません。")          \
    ROW(ControlBlockOpen,         "制御ブロックが閉じられていません。")             \
    ROW(CompiledCodeMergeFailed,  "コンパイルコードのマージ処理でエラーが発生しました。") \
    ROW(BadOptionArgument,        "不正な Option 引数です。")                       \
    ROW(NoIncludeFileName,        "インクルードするファイル名が指定されていません。") \
    ROW(FileOpenFailedHead,       "'")                                              \
    ROW(FileOpenFailedTail,       "' ファイルを開けませんでした。")                 \
    ROW(IncludeTooDeep,           "インクルードの入れ子が深すぎます。")             \
    ROW(InvalidFunctionCall,      "不正な関数の呼び出しです。") \
    ROW(NakedClassInfoMissing,    "クラス情報が見つかりません") \
    ROW(NakedClassNotCreated,     "クラスの生成に失敗しました") \
    ROW(NakedObjectNotCreated,    "オブジェクトの生成に失敗しました") \
    ROW(NakedNullFromStack,       "object スタックからヌルを取得しました") \
    ROW(NakedNullObjectRead,      "null object からの読み込みです") \
    ROW(MemmoveNullArgument,      "memmove で引数がヌルです") \
    ROW(NativeBaseRegister,      "内部エラー：ベースレジスタが不正です") \
    ROW(NativeScaleFactor,       "内部エラー：スケーリングファクタが不正です") \
    ROW(NativeAddressingMode,    "内部エラー：アドレッシング・モードが不正です") \
    ROW(NativeIndexRegister,     "内部エラー：インデックスレジスタ番号が不正です") \
    ROW(NativeRegisterNumber,    "内部エラー：レジスタ番号が不正です") \
    ROW(NativeMemoryBase,        "内部エラー：メモリアクセスのベースレジスタが不正です") \
    ROW(NativeNoAddressing,      "内部エラー：アドレッシング情報がありません") \
    ROW(NativeOutputRegister,    "内部エラー：出力レジスタ番号が不正です") \
    ROW(NativeInputRegister,     "内部エラー：入力レジスタ番号が不正です") \
    ROW(NativeImmediate8,        "内部エラー：8ビット即値が不正です") \
    ROW(ConstructedClassMissing, "内部エラー：構築するオブジェクトのクラス情報が見つかりません。") \
    ROW(ExpressionTooComplex,    "計算式が複雑すぎます。レジスタが割り当てられませんでした。") \
    ROW(RegisterAllocationBad,   "内部エラー：レジスタの割り当が不正です") \
    ROW(RegisterResetAbnormal,   "内部エラー：レジスタの割り当て処理に異常があります") \
    ROW(NakedTypeNotEvaluable,   "naked モードで評価できない型です") \
    ROW(MemberClassInfoMissing,  "内部エラー：クラス情報が見つかりません。") \
    ROW(ConstructorReturnType,   "構築関数に返り値が定義されています。") \
    ROW(DestructorReturnType,    "消滅関数に返り値が定義されています。") \
    ROW(DestructorArguments,     "消滅関数に引数が定義されています。") \
    ROW(MemberVariableArguments, "可変長引数が定義されています。") \
    ROW(MemberNativeInvalid,     "メンバ関数の Native 指定は無効です。") \
    ROW(MemberFunctionDuplicate, "既に同名・同一引数の関数が定義されています。") \
    ROW(NakedFrameTooLarge,      "naked メモリの領域が大きすぎます。") \
    ROW(HeaderWriteFailed,        "ファイルヘッダを書き込めませんでした。") \
    ROW(HeaderReadFailed,         "ファイルヘッダを読み込めませんでした。") \
    ROW(ContextWriteFailed,       "コンテキストの書き出しに失敗しました。") \
    ROW(ContextReadFailed,        "コンテキストの読み込みに失敗しました。") \
    ROW(GlobalWriteFailed,        "大域変数の書き出しに失敗しました。") \
    ROW(GlobalReadFailed,         "大域変数の読み込みに失敗しました。") \
    ROW(StackWriteFailed,         "スタックの書き出しに失敗しました。") \
    ROW(StackReadFailed,          "スタックの読み込みに失敗しました。") \
    ROW(ArgumentWriteFailed,      "引数の書き出しに失敗しました。") \
    ROW(ArgumentReadFailed,       "引数の読み込みに失敗しました。") \
    ROW(HeapWriteFailed,          "ヒープテーブルの書き出しに失敗しました。") \
    ROW(HeapReadFailed,           "ヒープテーブルの読み込みに失敗しました。") \
    ROW(UndefinedOperator, "定義されていない演算子が指定されました。") \
    ROW(AssignmentByEqual, "代入演算子に = が使用されています。:= を用いてください。（推奨）") \
    ROW(IntegerLiteralBadDigit, "整数リテラルに不正な文字が含まれています。") \
    ROW(IntegerLiteralTooLarge, "整数リテラルが 64 ビットに収まりません。") \
    ROW(StringLiteralStartMismatch, "コンパイル内部エラー：文字列リテラルの開始記号が一致しません。") \
    ROW(StringLiteralNotClosed, "文字列がクォーテーションで閉じられていません。") \
    ROW(NotPointerDereference, "参照がポインタに対するものではありません") \
    ROW(VoidPointerDereference, "void ポインタを参照しています") \
    ROW(VoidArrayDereference, "void 配列を参照しています") \
    ROW(BadTypeSpecifier, "不正な型指定です") \
    ROW(BadTypeContainer, "型コンテナの記述が不正です。") \
    ROW(TypeContainerNotClosed, "型コンテナの閉じ括弧 > が見つかりません。") \
    ROW(VoidReference, "void 型の参照型は不正な型記述です。") \
    ROW(VoidArray, "void 型の配列型は不正な型記述です。") \
    ROW(ArraySizeNotInteger, "配列要素数 [] に Integer 型以外の値が指定されています。") \
    ROW(ArraySizeNotClosed, "配列要素指定に閉じ括弧 ']' が見つかりません。") \
    ROW(ArraySizeOutOfRange, "配列要素数が範囲外です。") \
    ROW(BadTypeNameTail, "' は不正な型名です。") \
    ROW(ReferenceOfReference, "Reference 型の参照 & を指定しています。") \
    ROW(PointerToReference, "参照型へのポインタを指定しています。") \
    ROW(ExpressionTooDeep, "式の入れ子が深すぎます。") \
    ROW(BadConstantType, "不正な定数型です。") \
    ROW(BadNakedConstantType, "naked モードで不正な定数型です。")
// clang-format on

enum class ZUNMessageId : int {
// Keeps a row's id and drops its text, the opposite of what ZUN_MESSAGE_TEXT keeps. Since both
// read the same list, a row added, moved or removed in ZUN_MESSAGE_TABLE changes the enumerators
// and the texts together, and there is no second list to edit. The comma belongs to the expansion,
// which is why the rows themselves are written without separators. The macro is undefined right
// after use, so its name stays free in files that include this header.
#define ZUN_MESSAGE_ID(id, text) id,
    // No enumerator is given a value, so they count up from 0 in row order: UndefinedElement is 0,
    // UndefinedMemberFunction 1, UndefinedBoolean 2. Count comes after the last row and therefore
    // equals the number of rows; it has no text of its own and must stay last, because the array
    // is sized from it. A row put in the middle raises the number of every row below it by one, so
    // code should name an id rather than keep its number, and everything that includes this header
    // has to be rebuilt together.
    ZUN_MESSAGE_TABLE(ZUN_MESSAGE_ID)
#undef ZUN_MESSAGE_ID
        Count
};

// A const object at namespace scope has internal linkage in C++ unless it was declared extern
// first. This declaration gives the array one definition shared by the whole program, as long as
// the file that defines it includes this header. One shared array also means that a given id
// answers the same address everywhere. Both the pointers and the characters are const, so a text
// can be neither replaced nor edited through the table.
extern const char* const g_ZUNMessages[static_cast<int>(ZUNMessageId::Count)];

// Turns an id into the text that a failing operation returns. The answer is not null for any row,
// so returning it reports a failure even if nobody reads the words; success has no id and is
// returned as a plain null. The pointer is into static storage: a caller may keep it, and must not
// free or change it. Some rows are only pieces of a sentence: FileOpenFailedHead is a lone opening
// quote and FileOpenFailedTail starts with the closing one, so such a pair has to be joined around
// the text that belongs between them.
inline const char* ZUNMessage(ZUNMessageId id) {
    // An enum class does not convert to an integer by itself, hence the cast. The id is used as
    // the index with no range check, so it must be one of the table's rows: UndefinedBoolean reads
    // element 2, while Count would be one past the end. The same holds for an id made by casting a
    // number.
    return g_ZUNMessages[static_cast<int>(id)];
}
