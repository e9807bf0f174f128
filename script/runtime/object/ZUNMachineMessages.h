// The fixed messages of the machine's instructions and of the object factory. Inline
// arrays: one address each, whichever file answers it.
#pragma once

namespace ZUNMachineText {
// Static storage lets a pointer to any of these texts be returned as an error result with no copy
// and no owner, unlike a text composed in a context's errorText, which lasts only until the next
// one.
inline constexpr char InvalidOpcode[] = "不正な命令コードです。";
inline constexpr char UnhandledException[] = "処理されない例外が投げられました。";
// A run that used up ZUNContextCore::stepBudget.
inline constexpr char StepBudgetSpent[] = "実行ステップ数の上限に達しました。";
inline constexpr char InvalidClass[] = "不正なクラスを指定しています。";
inline constexpr char ClassCreationFailed[] = "クラスの作成に失敗しました。";
inline constexpr char VariableCreationFailed[] = "変数の作成に失敗しました。";
inline constexpr char ThisNotFound[] = "this オブジェクトが見つかりません。";
inline constexpr char NewStorageClass[] = "変数作成命令の記憶クラスが不正です。";
inline constexpr char ImmediateNotLoaded[] = "即値をロードできませんでした。";
inline constexpr char ClassInfoNotFound[] = "クラス情報が見つかりません。";
inline constexpr char ClassNotMade[] = "クラスの生成に失敗しました。";
inline constexpr char InvalidTypeInfo[] = "不正な型情報です。";
inline constexpr char InvalidElementReference[] = "不正な要素参照です。";
inline constexpr char InvalidStorageClass[] = "不正な記憶クラスです。";
// A head, not a whole message: it ends in a full-width colon, so the detail follows directly
// without a space.
inline constexpr char VariableReference[] = "変数参照：";
inline constexpr char VariableNotFound[] = "変数が見つかりません。";
inline constexpr char StoreWithoutSource[] = "ストア命令にソースオペランドが見つかりません。";
inline constexpr char StoreWithoutDestination[] =
    "ストア命令にデスティネーションオペランドが見つかりません。";
inline constexpr char JumpWithoutCondition[] = "条件判定命令に判定フラグが指定されていません。";
inline constexpr char ElementWithoutOperand[] = "要素参照命令にオペランドが指定されていません。";
inline constexpr char ElementByInvalidType[] = "不正な型による要素参照です。";
// Head of a text in pieces: with type T and element x, this, ElementOfType and ElementNotFound
// join to "メンバ参照：T 型オブジェクトの要素 x が見つかりませんでした。".
inline constexpr char MemberReference[] = "メンバ参照：";
// The spaces at both ends separate the type name before it from the element name after it;
// trimming either would run the words together.
inline constexpr char ElementOfType[] = " 型オブジェクトの要素 ";
inline constexpr char ElementNotFound[] = " が見つかりませんでした。";
inline constexpr char IndirectWithoutIndex[] =
    "間接要素参照命令で指標オペランドが指定されていません。";
inline constexpr char IndirectWithoutOperand[] =
    "間接要素参照命令にオペランドが指定されていません。";
inline constexpr char IndexNeitherIntegerNorString[] =
    "整数でも文字列でもないオブジェクトが指標に使用されています。";
// Pairs with IndirectElementNotFound, which speaks only of "the specified element", so just the
// type name goes between them, with no place for the element's own name.
inline constexpr char IndirectMemberReference[] = "間接メンバ参照：";
inline constexpr char IndirectElementNotFound[] =
    " 型オブジェクトに指定された要素が見つかりませんでした。";
inline constexpr char OperateWithoutSource[] = "演算命令にソースオペランドが指定されていません。";
inline constexpr char OperateWithoutDestination[] =
    "演算命令にディステーネーションオペランドが指定されていません。";
inline constexpr char OperandNotCopied[] = "演算命令でオペランドの複製に失敗しました。";
inline constexpr char CompareWithoutDestination[] =
    "比較命令にディステーネーションオペランドが指定されていません。";
inline constexpr char CompareWithoutSource[] = "比較命令にソースオペランドが指定されていません。";
inline constexpr char UndefinedComparison[] = "定義されていない比較演算子です。";
inline constexpr char SpecialWithoutOperand[] = "特殊演算子にオペランドが指定されていません。";
inline constexpr char ArrayOwnerNotFound[] = "配列を生成するオブジェクトが見つかりませんでした。";
inline constexpr char ArrayNotMade[] = "配列を生成できませんでした。";
inline constexpr char HashContainerNotSet[] = "Hash コンテナを設定できませんでした。";
inline constexpr char UndefinedSpecial[] = "定義されていない特殊演算子です。";
inline constexpr char SwapFailed[] = "swap 命令が失敗しました。";
inline constexpr char BufferNotMade[] = "naked バッファの生成に失敗しました";
inline constexpr char BufferSizeMissing[] = "生成するバッファサイズが指定されていません";
inline constexpr char BufferSizeUnreadable[] = "生成するバッファサイズを取得できません";
inline constexpr char LinearAddressUnreadable[] = "リニアアドレスが取得できません";
inline constexpr char UndefinedExtendedNamespace[] =
    "定義されていない拡張名前空間命令を実行しようとしました。";
inline constexpr char ArgumentTypeMismatch[] = "関数の呼び出しで、引数の型が不正です。";
inline constexpr char ReturnValueMissing[] = "関数の返り値を取得できませんでした。";
inline constexpr char InvalidReturnAddress[] = "関数の復帰アドレスが不正です。";
inline constexpr char VoidObject[] = "void なオブジェクトは生成できません。";
// Opens with a space because a class name goes in front, whereas ClassNotMade is a full sentence
// that stands alone.
inline constexpr char ClassObjectNotMade[] = " クラスオブジェクトの生成に失敗しました。";
inline constexpr char ObjectNotMade[] = " オブジェクトの生成に失敗しました。";
// Calls.
inline constexpr char ArgumentsMissing[] = "関数呼出し命令で引数が取得できませんでした。";
// With a function f, this head and MemberCallWithoutThis give "メンバ関数 f の呼び出しで、this オブジェクトが不正です。";
// the spaces around the name come from the two pieces.
inline constexpr char MemberCallHead[] = "メンバ関数 ";
inline constexpr char MemberCallWithoutThis[] = " の呼び出しで、this オブジェクトが不正です。";
inline constexpr char UnknownTypeName[] = "<unknow>";
inline constexpr char MemberNotFound[] = " 関数が見つかりません。";
// Ends in a line break instead of a full stop, so whatever text is appended starts on a line of
// its own.
inline constexpr char MemberCallFailed[] = " の呼び出し\n";
inline constexpr char UnsupportedCall[] = "未サポートの Call 命令です。";
inline constexpr char UnsupportedCallTarget[] = "サポートされない呼び出し関数型です。";
inline constexpr char FunctionPointerNotFound[] = "間接関数呼び出しで関数ポインタが見つかりません";
inline constexpr char InvalidCallAddress[] = "呼び出し関数アドレスが不正です";
inline constexpr char InvalidNativeCall[] = "ネイティブ関数の呼び出しが不正です";
inline constexpr char NativeNotFound[] = "ネイティブ関数が見つかりません";
// The opening quote is here and the closing one in FunctionNotFoundTail, so the two must be used
// together: a name f gives "関数 'f' が見つかりません。".
inline constexpr char FunctionNotFoundHead[] = "関数 '";
inline constexpr char FunctionNotFoundTail[] = "' が見つかりません。";
inline constexpr char NativeMemberWithoutThis[] =
    "メンバ関数の呼び出しに this オブジェクトが見つかりません。";
inline constexpr char NativeMemberWithoutClass[] =
    "メンバ関数の呼び出しにクラス情報が見つかりません。";
// Reports that the derived class's information is missing; NativeMemberNotDerived instead reports
// an object that is not of the derived class.
inline constexpr char NativeMemberWithoutDerived[] =
    "メンバ関数の呼び出しに派生クラス情報が見つかりません。";
inline constexpr char NativeMemberNotDerived[] =
    "メンバ関数の呼び出しでオブジェクトが派生クラスではありません。";
inline constexpr char FunctionInfoNotFound[] = "関数情報が見つかりませんでした。";
inline constexpr char InvalidNativeMemberCall[] = "不正なネイティブコールです。";
inline constexpr char ExternalCallFault[] = "外部 API 呼び出しで例外エラーが発生しました。";
// Classes of an image.
inline constexpr char ClassNotInitialized[] = " クラス情報を初期化できませんでした。";
inline constexpr char FunctionNotInitialized[] = " 関数を初期化できませんでした。";
// Needs a name in front, as its leading space shows; NativeNotFound is the wording that names no
// function.
inline constexpr char NativeFunctionNotFound[] = " 関数が見つかりませんでした。";
} // namespace ZUNMachineText
