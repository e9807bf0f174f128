// The compiler's fixed message texts, in one table. A handler answers its row's text (null
// is success); texts with a name in them are composed from a head and a tail row
// (ZUNMessageText.h). Files that share a text share its row, so add a row only for a text
// not yet in the table.
#pragma once

// clang-format off
#define ZUN_COMPILER_MESSAGE_TABLE(ROW) \
    ROW(kTooManyArguments,               "引数の数が多すぎます。") \
    ROW(kOmittedWithoutDefault,          "デフォルト値の無い引数を省略しています。") \
    ROW(kVoidArgument,                   "関数の引数として void データを渡しています。") \
    ROW(kNotSeparated,                   "関数の引数が、, 記号で区切られていません。") \
    ROW(kObjectModeReturn,               "object モードから直接オブジェクトを返す naked 関数を呼び出すことは出来ません") \
    ROW(kObjectReturnOutsideNaked,       "naked 関数内部でなければ、オブジェクトを直接返す naked 関数を呼び出すことは出来ません") \
    ROW(kVoidValue,                      "右辺式に void が指定されています。") \
    ROW(kConstTarget,                    "不変オブジェクトへ変更を加えようとしています。") \
    ROW(kBadAssignment,                  "不正な代入演算子です。") \
    ROW(kBadLeftSide,                    "不正な左辺式です。") \
    ROW(kArrayMismatch,                  "配列への代入で型が一致しません。") \
    ROW(kBadArrayOperation,              "配列への不正な演算です。") \
    ROW(kBadHashOperation,               "ハッシュ配列への不正な演算です。") \
    ROW(kHashMismatch,                   "ハッシュ配列への代入で型が一致しません。") \
    ROW(kBadEnumerationOperator,         "列挙型への不正な代入演算子です。") \
    ROW(kEnumerationValue,               " 列挙型へ適合しない値の代入です") \
    ROW(kEnumerationObject,              " 列挙型へ定数値でないオブジェクトの代入です") \
    ROW(kLooseAssignOperator,            "ルーズな型変換を伴う代入演算子です") \
    ROW(kAmbiguousAssignOperator,        "曖昧な代入演算子です") \
    ROW(kNakedObjectStructure,           "naked モードで naked でない構造体の代入です") \
    ROW(kNarrowingInfix,                 " を ") \
    ROW(kNarrowingTail,                  " に代入しています。") \
    ROW(kVoidOperand,                    "void への不正な二項演算子です。") \
    ROW(kSeveralOverloads,               "複数の適合する演算子オーバーロードが存在します。") \
    ROW(kNoOverload,                     "適合する演算子オーバーロードが見つかりませんでした。") \
    ROW(kNakedWithoutClass,              "naked モードで object の操作でクラス情報がありません") \
    ROW(kLogicalRegisters,               "内部エラー： && 又は || 演算子でレジスタが一致しません") \
    ROW(kTemporaryInBranch,              "分岐式の中で一時オブジェクトが生成されています") \
    ROW(kRebindingTarget,                "::= の左辺式が参照型変数ではありません。") \
    ROW(kDynamicReference,               "動的な変換：Reference を Boolean に変換します。") \
    ROW(kImplicitInteger,                "暗黙の変換：Integer を Boolean に変換します。") \
    ROW(kImplicitString,                 "暗黙の変換：String を Boolean に変換します。") \
    ROW(kNotBoolean,                     "Boolean に変換できません。") \
    ROW(kIfSyntax,                       "If 文の書式が不正です。") \
    ROW(kElseIfUnmatched,                "ElseIf 文が If 文と対応していません。") \
    ROW(kElseUnmatched,                  "Else 文が If 文と対応していません。") \
    ROW(kEndIfUnmatched,                 "EndIf 文が If 文と対応していません。") \
    ROW(kBeginNameNotString,             "Begin 名前空間名が文字列ではありません。") \
    ROW(kEndUnmatched,                   "End 文が Begin 文と対応していません。") \
    ROW(kTryInData,                      "Try 文は Data ブロックの中では記述できません。") \
    ROW(kCatchUnmatched,                 "Catch 文に対応する Try 文がありません。") \
    ROW(kCatchWithoutArguments,          "Catch 文に引数リストが指定されていません。") \
    ROW(kEndTryWithoutCatch,             "EndTry 文に対応する Catch 文がありません。") \
    ROW(kEndTryWithoutTry,               "EndTry 文に対応する Try 文がありません。") \
    ROW(kNakedTry,                       "naked モードで try 文が記述されています") \
    ROW(kNakedThrow,                     "naked モードで throw 文が記述されています") \
    ROW(kThrowWithoutArguments,          "Throw 文に引数が指定されていません") \
    ROW(kRefusalMiddle,                  " ブロックの中で ") \
    ROW(kRefusalTail,                    " 文が記述されています。") \
    ROW(kVoidToObject,                   "void を object に変換しようとしました") \
    ROW(kNakedTypeToObject,              "object モードに変換できない naked 型です") \
    ROW(kReferenceToNaked,               "参照型を naked モードに変換できません") \
    ROW(kPointerToNaked,                 "ポインタ型を naked モードに変換できません") \
    ROW(kObjectTypeToNaked,              "naked モードに変換できない object 型です") \
    ROW(kObjectFunctionReturn,           "naked モードから呼び出すことのできない object 関数の返り値型です") \
    ROW(kNakedFunctionReturn,            "object モードから呼び出すことのできない naked 関数の返り値型です") \
    ROW(kArgumentCountMismatch,          "内部エラー：関数の引数の数が一致しません") \
    ROW(kMissingArgumentType,            "内部エラー：関数の引数型がありません") \
    ROW(kObjectFromNaked,                "object クラスが naked クラスから派生しています") \
    ROW(kNakedHoldsObject,               "naked クラスに object が含まれています") \
    ROW(kNakedFromObject,                "naked クラスが object クラスから派生しています") \
    ROW(kObjectGate,                     "naked モードから object モードへのコールゲートは現在対応していない機能です") \
    ROW(kHoldsItselfTail,                " はクラス自身を値として含んでいます。") \
    ROW(kHoldsUnfinishedTail,            " は定義の完了していないクラスを値として含んでいます。") \
    ROW(kNakedTooLarge,                  "naked メモリの領域が大きすぎます。") \
    ROW(kDefaultDestructorTail,          " クラスに消滅関数がありません。デフォルトの消滅関数が生成されます。") \
    ROW(kDefaultDestructorLost,          "naked クラスのデフォルト消滅関数の定義に失敗しました") \
    ROW(kDefaultConstructorTail,         " クラスに構築関数がありません。デフォルトの構築関数が生成されます。") \
    ROW(kDefaultConstructorLost,         "naked クラスのデフォルト構築関数の定義に失敗しました") \
    ROW(kVirtualVariableArguments,       "仮想関数に可変長引数が指定されています") \
    ROW(kNoDefaultConstructorTail,       " クラスのデフォルトコンストラクタは定義されていません") \
    ROW(kNoMatchingConstructorTail,      " クラスに適合する構築関数が見つかりませんでした。") \
    ROW(kConstructorMissing,             "内部エラー：構築関数が見つかりません。") \
    ROW(kNativeConstructorArguments,     "Native なクラスの構築関数の引数が複数指定されています。") \
    ROW(kConstructorReturnsValue,        "デフォルトの構築関数に返り値が定義されています。") \
    ROW(kMatchingConstructorMissing,     "内部エラー：適合する構築関数が見つかりません。") \
    ROW(kNoConstructorForHead,           " クラスには ") \
    ROW(kNoConstructorForTail,           " に一致する構築関数が見つかりませんでした。") \
    ROW(kUnconstructibleBuiltin,         "内部エラー：生成できない基本型です") \
    ROW(kBadStructureName,               "構造体名に不正な文字が使用されています。") \
    ROW(kBadClassName,                   "クラス名に不正な文字が使用されています。") \
    ROW(kClassRedefinition,              "既に定義されているクラスを再定義しようとしています。") \
    ROW(kUnknownStructureTail,           " は定義されていない構造体です。") \
    ROW(kNotStructureTail,               " は構造体ではありません。") \
    ROW(kBadBaseAccessTail,              " は親クラスの不正なアクセススコープ指定です。") \
    ROW(kUnknownClassTail,               " は定義されていないクラスです。") \
    ROW(kEndStructUnmatched,             "EndStruct 文が Structure 文と対応していません。") \
    ROW(kEndClassUnmatched,              "EndClass 文が Class 文と対応していません。") \
    ROW(kPublicOutside,                  "Public 文が Class 外で記述されています。") \
    ROW(kProtectedOutside,               "Protected 文が Class 外で記述されています。") \
    ROW(kPrivateOutside,                 "Private 文が Class 外で記述されています。") \
    ROW(kBadComparison,                  "不正な比較演算子です。") \
    ROW(kSeveralComparisons,             "複数の適合する比較演算子オーバーロードが存在します。") \
    ROW(kNakedComparisonWithoutClass,    "naked モードでクラス情報の無い比較です") \
    ROW(kIdentityOfValues,               "ポインタ比較演算子で不正な比較です。") \
    ROW(kUndefinedComparisonOperator,    "naked モードで定義されない比較演算子です") \
    ROW(kUndefinedComparison,            "naked モードで定義されない比較です") \
    ROW(kNotAPointer,                    "ポインタの比較対象がポインタでありません") \
    ROW(kBadPointerComparison,           "不正なポインタの比較演算子です") \
    ROW(kOnlyDirectivesInMacroFunction,  "マクロ関数内では擬似命令以外は使用できません。") \
    ROW(kBadStatementInStructure,        "Structure ブロック内で不正な文です。") \
    ROW(kBadStatementInClass,            "Class ブロック内で不正な文です。") \
    ROW(kConstantEndOfLine,              "定数式の解析中に行末に到達しました。") \
    ROW(kNoOperator,                     "演算子が指定されていません。") \
    ROW(kUnclosedParenthesis,            "'(' に対応する ')' が見つかりません。") \
    ROW(kUnclosedBrace,                  "'{' に対応する '}' が見つかりません。") \
    ROW(kNoMacroResult,                  "マクロ関数に返り値がありません。") \
    ROW(kCompileWithoutArgument,         "@compile マクロ関数に引数がありません。") \
    ROW(kCompileArgumentNotClosed,       " マクロ関数の引数が ')' 括弧で閉じられていません。") \
    ROW(kCompileArgumentNotString,       " マクロ関数の引数が文字列型でありません。") \
    ROW(kBadPrefixOperator,              "定数式で使用できない単項演算子です。") \
    ROW(kCastWithoutLess,                " に '<' 記号が見つかりません。") \
    ROW(kCastWithoutGreater,             " に閉じ '>' 記号が見つかりません。") \
    ROW(kCastWithoutParenthesis,         " に '(' 記号が見つかりません。") \
    ROW(kCastVoidValue,                  "void なデータをキャストしようとしています") \
    ROW(kCastToVoid,                     "void な型へキャストしようとしています") \
    ROW(kCastBadType,                    "定数式で使用できない型へ型変換しようとしています。") \
    ROW(kBadConstruction,                "定数式で使用できない型のオブジェクトを構築しようとしています。") \
    ROW(kConstructionNotClosed,          "'(' に対応する ')' が見つかりませんでした。") \
    ROW(kBadSymbolHead,                  "定数式の中で使用できないシンボル '") \
    ROW(kBadSymbolTail,                  "' があります。") \
    ROW(kBadPostfixOperator,             "定数式で不正な後置単項演算子です。") \
    ROW(kNoMemberArguments,              "メンバ関数の引数が指定されていません。") \
    ROW(kMemberArgumentsNotClosed,       "メンバ関数の引数が ')' で閉じられていません。") \
    ROW(kNoMemberResult,                 "メンバ関数が値を返しませんでした。") \
    ROW(kBadIndex,                       "整数でも文字列でもないオブジェクトが指標に指定されています。") \
    ROW(kIndexOutOfRange,                "配列の指標が範囲を超えています。") \
    ROW(kBadConstantOperator,            "定数式で使用できない不正な演算子です。") \
    ROW(kCloseBracketMissing,            "']' 閉じ括弧がありません。") \
    ROW(kBadIndexType,                   "指標に整数でも文字列でもないオブジェクトが指定されています。") \
    ROW(kNoConstantElement,              "定数式の参照している配列要素がありません。") \
    ROW(kNakedConstruction,              "naked モードでオブジェクトの構築構文が指定されています") \
    ROW(kAbstractTail,                   " 抽象クラスを生成しようとしています。") \
    ROW(kNoNativeConstructorTail,        " 型の適合する構築関数がみつかりません。") \
    ROW(kConstructorReturns,             "構築関数の返り値が定義されています。") \
    ROW(kNakedContainer,                 "object 配列は naked モードでは生成出来ません") \
    ROW(kBadTableName,                   "定数テーブル名に不正な文字が使用されています。") \
    ROW(kTableNameTakenHead,             "定数テーブル名 '") \
    ROW(kAlreadyDefinedTail,             "' は既に定義されています。") \
    ROW(kBadTokenHead,                   "Data 文に不正なトークン '") \
    ROW(kBadTokenTail,                   "' が記述されています。") \
    ROW(kVoidDataVariable,               "void 変数が定義されています。") \
    ROW(kGlobalHead,                     "大域変数 '") \
    ROW(kDeclaredTypeDiffersTail,        "' の型が宣言と異なっています。") \
    ROW(kElementTypeNotClosed,           "Data テーブル要素型が '>' で閉じられていません。") \
    ROW(kDataInsideBlock,                "Data 構文が他の制御ブロックの中に記述されています。") \
    ROW(kEndDataWithoutData,             "EndData 文が Data 文と対応していません。") \
    ROW(kBadConstantName,                "定数名に不正な文字が使用されています。") \
    ROW(kConstantWithoutAssign,          "定数値を := で結び付けてください。") \
    ROW(kConstantByEqual,                "定数値の定義に = が使われています。:= を使用してください（推奨）。") \
    ROW(kUnnamedConstant,                "Data ブロックの外の Constant 文では、定数名を省略できません。") \
    ROW(kConstantTakenHead,              "大域定数 '") \
    ROW(kDataCompilerError,              "Data 文コンパイラー内部エラー") \
    ROW(kConstantsNotSeparated,          "定数数が , 記号で区切られていません。") \
    ROW(kElementTypeDiffers,             "Data テーブル要素の型が一致しません") \
    ROW(kUnnamedSymbol,                  "内部エラー：無名シンボルです。") \
    ROW(kNumericName,                    "数値シンボルがユーザー定義名として使用されています。") \
    ROW(kBadNameCharacter,               "ユーザー定義名に使用できない文字が使用されています。") \
    ROW(kReservedWord,                   "予約語がユーザー定義名に指定されています。") \
    ROW(kReservedMacro,                  "予約マクロ名がユーザー定義名に指定されています。") \
    ROW(kOperatorWordAsName,                   "演算子がユーザー定義名に使用されています。") \
    ROW(kBadTypeName,                    "型名に不正な文字が使われています。") \
    ROW(kBadTypeDeclaration,             "型宣言の書式が不正です。") \
    ROW(kTypeNamesNotSeparated,          "型名が , 記号で区切られていません。") \
    ROW(kBadVariableName,                "変数名に不正な文字が使われています。") \
    ROW(kVariablesNotSeparated,          "変数名が , 記号で区切られていません。") \
    ROW(kDataTypeNotClosed,              "Data テーブル要素型の指定が '>' 記号で閉じられていません。") \
    ROW(kDataNeedsGlobal,                "Data 型の利用には Global 型の宣言が必要です") \
    ROW(kDefinedTwiceTail,               " が二重に定義されています。") \
    ROW(kTypeDefWithoutAssign,           "TypeDef で := 記号が見つかりません。") \
    ROW(kBadElementReference,            "不正な要素参照です。") \
    ROW(kPointerIndexNotInteger,         "ポインタへの指標が Integer ではありません。") \
    ROW(kArrayIndexNotInteger,           "Array への指標が Integer ではありません。") \
    ROW(kArrayIndexOutOfRange,           "配列の指標が範囲外です。") \
    ROW(kNakedArrayElement,              "naked モードで Array 要素を参照できません") \
    ROW(kHashIndexType,                  "Hash への指標が Integer/String いずれでもありません。") \
    ROW(kNakedHashElement,               "naked モードで Hash 要素を参照できません") \
    ROW(kNakedObjectElement,             "naked モードで object 要素参照です") \
    ROW(kDataIndexType,                  "Data テーブルへの指標が Integer/String いずれでもありません。") \
    ROW(kNakedNativeElement,             "naked モードで native オブジェクトの要素を参照しています") \
    ROW(kSeveralElementOperators,        "複数の適合する [] 演算子オーバーロードが存在します。") \
    ROW(kStructureIndexOutOfRange,       "構造体への指標が範囲外です。") \
    ROW(kBadEnumerationName,             "列挙型名に不正な文字が使用されています。") \
    ROW(kRedefinition,                   "既に定義されている列挙型を再定義しようとしています。") \
    ROW(kBadItemType,                    "列挙子型の指定が不正です") \
    ROW(kItemTypeNotAllowed,             "列挙子型に指定することのできない型が指定されています") \
    ROW(kItemTypeUnclosed,               "列挙子型が '>' で閉じられていません") \
    ROW(kEnumerationMissing,             "内部エラー：列挙型情報が見つかりません") \
    ROW(kValueOmitted,                   "整数でない列挙子の値が省略されています") \
    ROW(kValueUnbound,                   "列挙子の値を := で結び付けてください。") \
    ROW(kTypeMismatch,                   "列挙子の型が一致しません") \
    ROW(kValueNotAllowed,                "列挙子に使用できない型が記述されています") \
    ROW(kItemTakenHead,                  "列挙子 '") \
    ROW(kItemsUnseparated,               "列挙子が , で区切られていません") \
    ROW(kEndEnumUnmatched,               "EndEnum 文が Enumerator 文と対応していません。") \
    ROW(kDefaultOperatorFailed,          "内部エラー：列挙型のデフォルト構文の定義でエラーが発生しました") \
    ROW(kBoundByEqual,                   "列挙子の定義に = が使われています。:= を使用してください（推奨）。") \
    ROW(kPrefixInternalError,            "単項演算子で内部エラーが発生しました。") \
    ROW(kNakedDynamicCast,               "naked モードで dynamic_cast はサポートされません") \
    ROW(kNoThisObject,                   "この関数には this オブジェクトは存在しません。") \
    ROW(kNakedStorage,                   "naked モードで記憶クラスへの動的参照はサポートされません") \
    ROW(kPrivateMember,                  "private なメンバへアクセスできません。") \
    ROW(kNakedObjectMember,              "naked モードで object のメンバを参照しようとしています") \
    ROW(kMemberMissingTail,              " メンバ変数が見つかりません。") \
    ROW(kNakedGlobal,                    "naked モードで 未対応の global 指定です") \
    ROW(kNakedStatic,                    "naked モードで 未対応の static 指定です") \
    ROW(kDynamicNameHead,                "定義されていない変数名 '") \
    ROW(kDynamicNameTail,                "' が指定されていますが、動的に名前を解決します。this オブジェクトのメンバであれば明示してください。") \
    ROW(kUndefinedNameTail,              "' が指定されています。") \
    ROW(kNakedVariable,                  "naked モードで対応していない変数参照です") \
    ROW(kNakedDynamicMember,             "naked モードで動的メンバ参照です") \
    ROW(kNoParent,                       "parent が見つかりません。") \
    ROW(kNakedParentNoClass,             "naked モードでクラス情報のない parent 指定です") \
    ROW(kNakedParentNotNaked,            "naked モードで naked でないクラスの parent 指定です") \
    ROW(kMultipleBases,                  "複数派生のクラスで parent は使用できません。") \
    ROW(kNoParentCast,                   "親クラスへのキャスト情報が見つかりません") \
    ROW(kNotOperatorHead,                "「") \
    ROW(kNotOperatorTail,                "」は有効な演算子ではありません。") \
    ROW(kBadOperator,                    "不正な演算子です。") \
    ROW(kBadPostfix,                     "不正な後置単項演算子です。") \
    ROW(kUnclosedBracket,                "'[' に対応する ']' が見つかりません。") \
    ROW(kTypedArrayOperand,              "配列への不正な演算子です。") \
    ROW(kBadMemberName,                  "不正なメンバ名が指定されています。") \
    ROW(kDotOnPointer,                   "ポインタに対して '.' でメンバが指定されています") \
    ROW(kArrowOnObject,                  "ポインタでないオブジェクトに対し '->' でメンバが指定されています") \
    ROW(kArrowNoClass,                   "'->' で参照されるクラス情報が見つかりません") \
    ROW(kNakedCallNoPrototype,           "naked モードでプロトタイプ情報がない関数呼び出しです") \
    ROW(kAbstractReferenceCall,          "抽象 Reference のメンバ関数を呼び出そうとしています") \
    ROW(kNakedCallNoClass,               "naked モードでクラス情報のない関数呼び出しです") \
    ROW(kMissingColon,                   "'?' に対応する ':' が見つかりません") \
    ROW(kConditionalRegisters,           "内部エラー： ? : 演算子でレジスタが一致しません") \
    ROW(kConditionalTypes,               " ? : 演算子で型が一致しません") \
    ROW(kEndOfLine,                      "式の解析中に行末に到達しました。") \
    ROW(kFoundSymbolHead,                "式の解析中に '") \
    ROW(kFoundSymbolTail,                "' 記号を発見しました") \
    ROW(kNakedDynamicVariable,           "naked モードで動的変数参照はサポートされません") \
    ROW(kNakedArrayLiteral,              "naked モードで配列即値はサポートされません") \
    ROW(kVoidKey,                        "void データでの間接参照です。") \
    ROW(kVoidElement,                    "不正な void データ処理です。") \
    ROW(kNakedDynamicCall,               "naked モードでは関数呼び出しを動的に解決できません") \
    ROW(kBadStorageClass,                "関数の呼び出しが不正な記憶クラスを伴っています。") \
    ROW(kMemberOutsideClass,             "メンバ関数を宣言する場合は Class 構文ブロック内でなければなりません。") \
    ROW(kGlobalNameTaken,                "既に同名の関数が定義されています。") \
    ROW(kVariableArguments,              "可変長引数が定義されています。") \
    ROW(kNestedFunction,                 "関数が関数内に記述されています") \
    ROW(kScopedInlineName,               "インライン関数名に名前空間が含まれています") \
    ROW(kInlineClassMissing,             "内部エラー：インライン関数のクラス情報を取得出来ませんでした") \
    ROW(kAbstractInline,                 "インライン関数に abstract が指定されています") \
    ROW(kInlineInNakedClass,             "naked クラスブロック内で関数をインライン記述しています") \
    ROW(kUnknownClassNameTail,           " は定義されていないクラス名です。") \
    ROW(kAbstractDefined,                "abstract 関数の実体を定義しようとしています。") \
    ROW(kModifierMismatch,               "関数修飾子が一致しません。") \
    ROW(kReturnTypeMismatch,             "返り値の型が一致しません。") \
    ROW(kNativeMember,                   "Native クラスのメンバ関数を実装しようとしています。") \
    ROW(kUndeclaredMember,               "定義されていないメンバ関数です。") \
    ROW(kPrototypeLost,                  "内部エラー：プロトタイプが取得できません。") \
    ROW(kPrototypeDiffers,               "関数のプロトタイプが宣言と異なります。") \
    ROW(kFunctionDefinedHead,            "関数 '") \
    ROW(kObjectArgument,                 "関数の引数にオブジェクト型が直接指定されています") \
    ROW(kEndFuncUnmatched,               "EndFunc 文が Function 文と対応していません。") \
    ROW(kLabelHead,                      "ラベル '") \
    ROW(kLabelUndefinedTail,             "' は定義されていないラベルです。") \
    ROW(kNakedWithoutPrototype,          "内部エラー：naked モードの関数のプロトタイプがありません") \
    ROW(kReturnMissing,                  "関数の終端に Return 文が見つかりません。") \
    ROW(kDestructorReturns,              "naked クラスのデストラクタが途中で return されています") \
    ROW(kGotoOutsideFunction,            "Goto 文は Function ブロック内でしか使用できません。") \
    ROW(kLabelOutsideFunction,           "Label 文は Function ブロック内でしか使用できません。") \
    ROW(kLabelInControlBlock,            "Label 文が制御ブロックの中に記述されています。") \
    ROW(kLabelNameInvalid,               "ラベル名に不正な文字が使用されています。") \
    ROW(kNakedPublicLabel,               "naked モードで public ラベルが定義されています") \
    ROW(kReturnOutsideFunction,          "Return 文に対応する Function 文が見つかりません。") \
    ROW(kNakedReturnLeave,               "naked モードで return leave が指定されています") \
    ROW(kReturnValueMissing,             "返り値が記述されていません。") \
    ROW(kNakedPureReference,             "naked モードで関数の返り値が純粋 Reference 型です") \
    ROW(kVoidReturned,                   "void が Return されています。") \
    ROW(kNakedLooseReturn,               "naked モードでルーズなリターン文です") \
    ROW(kReturnRegisterMismatch,                 "内部エラー：リターン文でレジスタの割り当てが異常です") \
    ROW(kReturnObjectMissing,            "内部エラー：返り値オブジェクトポインタを取得出来ませんでした") \
    ROW(kForInData,                      "For 文は Data ブロックの中では記述できません。") \
    ROW(kForVariableInvalid,             "For 文の中で参照変数名に不正な文字が用いられています。") \
    ROW(kForSeparator,                   "For 文の参照変数と配列は | 記号、初期値とは := で区切ってください。") \
    ROW(kInitializerByEqual,             "変数の初期値の指定に = が用いられています。:= を使ってください（推奨）。") \
    ROW(kKeywordRepeated,                " キーワードが複数指定されています。") \
    ROW(kForIndexMissing,                "For 文に配列の指標変数名が指定されていません。") \
    ROW(kForIndexInvalid,                "For 文の中で指標変数名に不正な文字が用いられています。") \
    ROW(kIndexNotClosed,                 "指標が ']' 記号で閉じられていません。") \
    ROW(kFromWithoutArray,               "配列を参照しない For 文では From キーワードを指定することは出来ません。") \
    ROW(kTestsTogether,                  "To, Unti, While 構文は同時に指定することは出来ません。") \
    ROW(kStepsTogether,                  "Step, By 構文は同時に指定することは出来ません。") \
    ROW(kInitialVoid,                    "反復変数の初期値に void が指定されています。") \
    ROW(kNakedArray,                     "naked モードで Array は使用出来ません") \
    ROW(kElementVoid,                    "void な要素参照です。") \
    ROW(kNextUnmatched,                  "Next 文に対応する For 文がありません。") \
    ROW(kWhileInData,                    "While 文は Data ブロックの中では記述できません。") \
    ROW(kEndWhileUnmatched,              "EndWhile 文に対応する While 文がありません。") \
    ROW(kRepeatInData,                   "Repeat 文は Data ブロックの中では記述できません。") \
    ROW(kUntilUnmatched,                 "Until 文に対応する Repeat 文がありません。") \
    ROW(kBreakUnmatched,                 "Break 文に対応する反復文が見つかりません。") \
    ROW(kBreakSyntax,                    "Break 文に不正な構文が指定されています。") \
    ROW(kContinueUnmatched,              "Continue 文に対応する反復文が見つかりません。") \
    ROW(kContinueInSwitch,               "Switch ブロック内で Continue 文が記述されています。") \
    ROW(kContinueSyntax,                 "Continue 文に不正な構文が指定されています。") \
    ROW(kLiteralNameNotQuoted,           "リテラル定数名が \" 記号で囲まれていません。") \
    ROW(kBadLiteralName,                 "リテラル定数名が不正です。") \
    ROW(kLiteralNameNotClosed,           "リテラル定数名が \" 記号で閉じられていません。") \
    ROW(kLiteralNotBound,                "文字列式が := 演算子で結び付けられていません。") \
    ROW(kTextMacroNotClosed,             "テキストマクロ演算子が '>' 括弧で閉じられていません。") \
    ROW(kTextMacroNotString,             "テキストマクロ演算子のパラメータが文字列型でありません。") \
    ROW(kLiteralNotString,               "リテラルの評価値が文字列型でありません。") \
    ROW(kBadParameterName,               "マクロ関数の引数名が不正です。") \
    ROW(kParametersNotClosed,            "マクロ関数の引数が丸括弧で閉じられていません。") \
    ROW(kBadMacroName,                   "マクロ名が不正です。") \
    ROW(kMacroDefinedHead,               "マクロ '") \
    ROW(kMacroDefinedTail,               "' はすでに定義されています。") \
    ROW(kBadMacroForm,                   "@Macro 文の書式が不正です。") \
    ROW(kNoMacroRecording,               "@EndMacro に対応する @Macro 文がありません。") \
    ROW(kBadUsageFormat,                 "マクロの書式構文が不正です。") \
    ROW(kNoMacroFrame,                   "@ExitMacro 文に対応するマクロブロックがありません。") \
    ROW(kNoMacroArguments,               "マクロ引数が指定されていません。") \
    ROW(kArgumentsNotClosed,             "マクロ引数が丸括弧で閉じられていません。") \
    ROW(kTooManyMacroArguments,          "マクロ関数の引数の数が多すぎます。") \
    ROW(kObjectMemberInNakedMode,        "naked モードで object クラスのメンバ変数の参照は出来ません") \
    ROW(kPrivateMemberVariable,          "private なメンバ変数へアクセスできません。") \
    ROW(kProtectedMember,                "protected なメンバ変数へアクセスできません。") \
    ROW(kBadNakedMember,                 "naked メモリへの不正なメンバ参照です") \
    ROW(kNakedMemberInfoMissing,         "naked メモリ上のメンバ参照でメンバ変数情報が見つかりません") \
    ROW(kNakedClassInfoMissing,          "naked メモリ上のメンバ参照でクラス情報が見つかりません") \
    ROW(kAbstractReferenceMember,        "抽象 Reference のメンバ変数を参照しようとしています") \
    ROW(kArrowClassMissing,              "'->' ポインタ参照でクラス情報が見つかりません") \
    ROW(kNakedArrowOnObjectClass,        "naked モードで naked でないクラスのメンバを参照しています") \
    ROW(kConstObjectCall,                "constなオブジェクトの非constなメンバ関数を呼び出しています。") \
    ROW(kStaticThroughThis,              "内部エラー：static なメンバ関数をthis オブジェクトを通じて呼び出しています。") \
    ROW(kPrivateFunction,                "private なメンバ関数は呼び出すことが出来ません。") \
    ROW(kProtectedFunction,              "protected なメンバ関数は呼び出すことが出来ません。") \
    ROW(kNakedNativeOperation,           "naked モードで未対応の native オブジェクト操作です") \
    ROW(kNativeBadOperator,              "Native なクラスの不正な operator を呼び出そうとしています。") \
    ROW(kNativeAssignCount,              "内部エラー：Native なオブジェクトの不正な代入 operator 呼び出しです。") \
    ROW(kNativeElementCount,             "内部エラー：Native なオブジェクトの不正な operator [] 呼び出しです。") \
    ROW(kNativeCompareCount,             "内部エラー：Native なオブジェクトの不正な比較 operator 呼び出しです。") \
    ROW(kNativeUnaryCount,               "内部エラー：Native なオブジェクトの不正な単項 operator 呼び出しです。") \
    ROW(kNativeBinaryCount,              "内部エラー：Native なオブジェクトの不正な２項 operator 呼び出しです。") \
    ROW(kNativeOtherOperator,            "内部エラー：Native なオブジェクトの不正な operator 呼び出しです。") \
    ROW(kNakedIntegerCall,               "naked int へメンバ関数を呼び出そうとしています") \
    ROW(kNakedRealCall,                  "naked double へメンバ関数を呼び出そうとしています") \
    ROW(kNotNumbers,                     "naked モードで整数でも実数でもない演算は定義されません") \
    ROW(kUndefinedInteger,               "naked モードで定義されない整数の演算子です") \
    ROW(kUndefinedReal,                  "naked モードで定義されない実数の演算子です") \
    ROW(kUndefinedOperation,             "naked モードで定義されない演算です") \
    ROW(kBadPointerOperator,             "ポインタへの不正な演算子です") \
    ROW(kPointerOperandNotInteger,       "ポインタへの演算が整数ではありません") \
    ROW(kObjectModeInitialization,       "内部エラー：object モードから naked メモリ変数を初期化しようとしています") \
    ROW(kObjectInitialValue,             "naked モードで object に初期値を指定します") \
    ROW(kNakedClassInitialValue,         "naked モードで naked クラスに初期値を指定します") \
    ROW(kClassInfoMissing,               "naked クラスの破棄処理でクラス情報が見つかりません") \
    ROW(kSeveralDestructorsTail,         " クラスにデストラクタが複数あります") \
    ROW(kNoDestructorTail,               " クラスにデストラクタが見つかりませんでした") \
    ROW(kDestructorValueTail,            " クラスのデストラクタに返り値が void ではありません") \
    ROW(kNoMemberDestruction,            "内部エラー：naked クラスのメンバ変数デストラクタはありません") \
    ROW(kObjectModeDelete,               "内部エラー：object モードから object のデストラクタを呼び出しています") \
    ROW(kCannotNewNaked,                 "new naked できない型指定です") \
    ROW(kNotNakedClass,                  "naked でない型を new naked しようとしています") \
    ROW(kObjectClassArray,               "naked でないクラスの配列を new naked しようとしています") \
    ROW(kSizeNotInteger,                 "配列サイズが整数ではありません") \
    ROW(kCountNotClosed,                 "new naked 配列の '[' に対応する ']' が見つかりません") \
    ROW(kPointerToAddress,               "ポインタをリニアアドレスに変換出来ません") \
    ROW(kNakedObjectMix,                 "naked なポインタと object ポインタを相互に変換することはできません") \
    ROW(kObjectDownCast,                 "naked でない派生クラスへのポインタ変換はできません") \
    ROW(kPointerMismatch,                "ポインタを変換できません") \
    ROW(kFromPointer,                    "ポインタ型から変換出来ません") \
    ROW(kPrivateBase,                    "private な親クラスへの型キャストです。") \
    ROW(kProtectedBase,                  "protected な親クラスへの型キャストです。") \
    ROW(kNativeBaseWarning,              "Native 型親クラスへのキャストが、クラスの参照型からの変換ではありません。") \
    ROW(kNakedNativeBase,                "naked モードで object クラスの native へのキャストは未対応です") \
    ROW(kNakedObjectCast,                "naked モードで object クラスのキャストは未対応です") \
    ROW(kNakedObjectClass,               "naked モードで object クラスに対するキャストです") \
    ROW(kOperatorAmbiguous,              "適合する型変換オーバーロード関数が複数あります。") \
    ROW(kOperatorMissing,                "内部エラー：型変換オーバーロード関数が見つかりません。") \
    ROW(kNativeNeedsDynamic,             "ネイティブ型の型変換は dynamic_cast でなければなりません。") \
    ROW(kTooMuchMacroWork,               "マクロ展開の回数が多すぎます。") \
    ROW(kNoErrorMessage,                 "エラーメッセージが指定されていません。") \
    ROW(kErrorNotString,                 "エラーメッセージに文字列が指定されていません。") \
    ROW(kNoWarningMessage,               "警告メッセージが指定されていません。") \
    ROW(kWarningNotString,               "警告メッセージに文字列が指定されていません。") \
    ROW(kCompileNotString,               "@Compile 文に文字列が指定されていません。") \
    ROW(kBadIf,                          "@If 文の書式が不正です。") \
    ROW(kBadCondition,                   "条件式の型が不正です。") \
    ROW(kElseIfWithoutIf,                "@ElseIf に対応する @If がありません。") \
    ROW(kElseWithoutIf,                  "@Else に対応する @If がありません。") \
    ROW(kEndIfWithoutIf,                 "@EndIf に対応する @If がありません。") \
    ROW(kLocalOutsideBlock,              "@Local 文はマクロブロック内で有効です") \
    ROW(kBadMacroVariableName,           "マクロ変数名が不正です。") \
    ROW(kVariableDefinedHead,            "マクロ変数 '") \
    ROW(kBadFor,                         "@For 構文が不正です。") \
    ROW(kNoElementName,                  "配列参照変数名が指定されていません。") \
    ROW(kNoArrayExpression,              "配列式が指定されていません。") \
    ROW(kNextWithoutFor,                 "@Next に対応する @For 文がありません。") \
    ROW(kNoArguments,                    "関数プロトタイプ構文に引数が見つかりません。") \
    ROW(kReturnTypeOmitted,              "関数の返り値型が省略されています") \
    ROW(kVirtualOperator,                "operator 関数に virtual 指定されています") \
    ROW(kOperatorNotAllowed,             "operator として使用できない演算子が指定されています。") \
    ROW(kElementOperatorUnclosed,        "[] 演算子の閉じ括弧 ] が見つかりません。") \
    ROW(kBadOperatorName,                "不正なオペレーターです。") \
    ROW(kBadModifier,                    "不正な関数修飾子です。") \
    ROW(kConstWithStatic,                "関数修飾子として const と static は同時に指定することは出来ません。") \
    ROW(kAbstractWithInline,             "関数修飾子として abstract と inline は同時に指定することは出来ません。") \
    ROW(kObjectByValue,                  "クラスオブジェクトは参照型で渡すことが推奨されます。") \
    ROW(kDefaultByEqual,                 "引数のデフォルト値に = が用いられています。:= を使ってください（推奨）。") \
    ROW(kEllipsisUnclosed,               "関数引数の閉じ括弧 ) が見つかりません。") \
    ROW(kVoidUnclosed,                   "関数の引数構文の閉じ括弧 ) が見つかりません。") \
    ROW(kVoidAfterArguments,             "関数の引数に void が指定されています。") \
    ROW(kDefaultMismatch,                "引数初期値の型が適合しません。") \
    ROW(kArgumentsUnseparated,           "関数の引数が , 記号で区切られていません。") \
    ROW(kSpecialOnVoid,                  "不正な void への単項演算子です。") \
    ROW(kAmbiguousUnary,                 "複数の適合する単項演算子オーバーロードが存在します。") \
    ROW(kBadSpecial,                     "不正な特殊演算子です。") \
    ROW(kNakedDeselect,                  "naked モードでポインタ以外への deselect 演算子です") \
    ROW(kNotDeselectable,                "参照型でないオブジェクトは Deselect できません。") \
    ROW(kNakedBoolean,                   "naked モードで動的な boolean 変換です") \
    ROW(kNakedTypeOf,                    "naked モードで動的な typeof 演算子です") \
    ROW(kTemporaryPointer,               "一時オブジェクトへのポインタは評価できません") \
    ROW(kAbstractPointer,                "抽象オブジェクトへのポインタは評価できません") \
    ROW(kArrayPointer,                   "Array オブジェクトへのポインタは評価できません") \
    ROW(kNotPointerDereference,          "ポインタでない型への '*' アドレス参照です") \
    ROW(kPointerTypeOf,                  "ポインタへの typeof です") \
    ROW(kArrayPointerDeselect,           "配列ポインタに対して deselect が使用されています") \
    ROW(kSwitchVoid,                     "Switch の評価値が void です") \
    ROW(kCaseUnmatched,                  "Case 文に対応する Switch 文がありません。") \
    ROW(kCaseRepeated,                   "Case に同じ値が重複して記述されています") \
    ROW(kDefaultUnmatched,               "Default 文に対応する Switch 文がありません。") \
    ROW(kDefaultRepeated,                "Default が重複して記述されています") \
    ROW(kEndSwitchUnmatched,             "EndSwitch 文に対応する Switch 文がありません。") \
    ROW(kSwitchLocals,                   "Switch ブロックに変数が定義されています") \
    ROW(kToVoid,                         "void 型へは型変換できません") \
    ROW(kFromVoid,                       "void 型から型変換できません") \
    ROW(kNakedToAbstract,                "naked モードで抽象型へ変換出来ません") \
    ROW(kDynamicNeedsReference,          "dynamic_cast は参照型で受け取らなければなりません。") \
    ROW(kDynamicToArray,                 "配列型へ dynamic_cast することは出来ません。") \
    ROW(kDynamicFromArray,               "配列型を dynamic_cast することは出来ません。") \
    ROW(kNakedDynamic,                   "naked モードで dynamic_cast することは出来ません") \
    ROW(kUntypedHead,                    "純粋 Reference 型から ") \
    ROW(kUntypedTail,                    " へ変換しています。") \
    ROW(kCannotConvertTail,              " へ型変換できません。") \
    ROW(kLooseTail,                      " への型変換はルーズな型変換です。") \
    ROW(kNakedToReference,               "naked モードで参照型へ変換出来ません") \
    ROW(kNakedBasicFailed,               "内部エラー：基本型の変換でエラーが発生しました") \
    ROW(kIntegerToPointer,               "整数からポインタ型へ変換できません") \
    ROW(kNakedConversionConstruction,    "naked モードでの型変換でオブジェクトの構築は出来ません") \
    ROW(kEnumerationValueConversion,     " 列挙型へ適合しない値の変換です") \
    ROW(kEnumerationObjectConversion,    " 列挙型へ定数値でないオブジェクトの変換です") \
    ROW(kUnaryOnVoid,                    "不正な単項演算子です。") \
    ROW(kNakedNoClass,                   "naked モードでクラス情報の見つからない単項演算子です") \
    ROW(kNotAVariable,                   "インクリメント・デクリメント演算子が左辺値として不正な型に指定されています") \
    ROW(kNakedUndefined,                 "naked モードで定義されない単項演算子です") \
    ROW(kUnaryOnVoidConstant,            "void への単項演算子です") \
    ROW(kVoidVariable,                   "void 変数を定義しようとしています。") \
    ROW(kAbstractClassCreated,                  "抽象クラスを生成しようとしています。") \
    ROW(kBadInitialForGlobal,            "参照型変数に不正な初期値が指定されています。") \
    ROW(kInitialDoesNotMatch,            "初期値が変数の型と一致しません。") \
    ROW(kVariableInData,                 "Variable 文が不正な制御ブロックの中で指定されました。") \
    ROW(kMemberTakenTail,                " は既に定義されているメンバ変数です。") \
    ROW(kVariableInSwitch,               "Switch ブロック内で変数を生成しようとしています") \
    ROW(kLocalTakenHead,                 "局所変数 '") \
    ROW(kLocalAfterGoto,                 "局所名前空間の中で Goto 文の後に局所変数が定義されています。") \
    ROW(kVoidInitializer,                "void データを初期値をして指定しています。") \
    ROW(kVariableListNotSeparated,       "変数が , 記号で区切られていません。") \
    ROW(kLooseInitializer,               "初期値が変数の型に適合しません。") \
    ROW(kStaticAtTopLevel,               "グローバルな変数に static 修飾されています") \
    ROW(kConstructorWithoutClass,        "クラス情報の無いオブジェクトの構築関数を呼び出そうとしています。") \
    ROW(kMatchingHead,                   "適合する ") \
    ROW(kFunctionNotFoundTail,           " 関数が見つかりません。") \
    ROW(kInternalMatchingHead,           "内部エラー：適合する ") \
    ROW(kPrivateFunctionTail,            " 関数は private な関数です。") \
    ROW(kUndefinedFunctionTail,          " 関数は定義されていない関数です。") \
    ROW(kArgumentsDoNotFitTail,          " 関数の引数が適合しません。") \
    ROW(kClassNotFoundTail,              " クラスが見つかりません。") \
    ROW(kNoParentClassTail,              " の親クラスはありません。") \
    ROW(kSeveralParentClassesTail,       " は複数の親クラスがあります。") \
    ROW(kParentClassNotFoundTail,        " の親クラスが見つかりません。") \
    ROW(kParentCastNotFoundTail,         " の親クラスキャストが見つかりません。") \
    ROW(kInternalMemberFunctionHead,     "内部エラー：メンバ関数 ") \
    ROW(kIndexNotFoundTail,              " インデックスが見つかりません。") \
    ROW(kInternalErrorHead,              "内部エラー：") \
    ROW(kClassIndexNotFoundTail,         " クラスインデックスが見つかりません。") \
    ROW(kMacroNestingTooDeep,            "マクロ展開の入れ子が深すぎます。")
// clang-format on

namespace compilertext {
// Turns a row into a constant array of its own. Being inline, the array has one definition across
// the program, however many source files include this header. It is an array and not a pointer, so
// sizeof gives the bytes of the text plus the terminator; the Japanese characters take several
// bytes each, so this is not a count of characters. Two rows with the same name fail to compile as
// a redefinition, but two rows with the same text under different names compile without complaint.
#define ZUN_COMPILER_MESSAGE_TEXT(name, text) inline constexpr char name[] = text;
// Expands the table once inside the namespace, with no separators, since each expansion carries
// its own semicolon. Every row but the last needs its trailing backslash, or the table ends there.
// In head and tail rows, the spaces and quote marks at the edges are part of the message:
// kGlobalHead ends with an opening quote that kAlreadyDefinedTail closes, so a name placed between
// them reads as quoted. Trimming such a row, or rewording one that several messages share, changes
// each message built from it.
ZUN_COMPILER_MESSAGE_TABLE(ZUN_COMPILER_MESSAGE_TEXT)
#undef ZUN_COMPILER_MESSAGE_TEXT
} // namespace compilertext
