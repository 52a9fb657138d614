// The descriptor of every named payload type, one per type, defined in the file of its module
// (src/wire/types/<module>.cpp). The command catalogue and the descriptors refer to them by address.
#pragma once

namespace lurafe::wire::types {

// Only declared here: the descriptors are used by address, so including this header needs no
// complete type.
struct Descriptor;

// std (the generic containers) and the shell's channel
extern const Descriptor kVec;
// Box and Result are generic, and their definitions in containers.cpp pass the parameter names T,
// and T and E, as the descriptor's last argument.
extern const Descriptor kBox;
extern const Descriptor kResult;
// Registered with a null definition function and a single type parameter, TSend.
extern const Descriptor kChannel;

// uuid
extern const Descriptor kUuid;

// lurafe_scene::id
extern const Descriptor kEntityId;

// lurafe_storage::ids
extern const Descriptor kRevision;

// lurafe_scene::components::layers
extern const Descriptor kFontStyle;
// TextLayoutKind and RasterLayerKind are used by the Text and Raster variants of Layer;
// TextAlignment and WritingMode by Typography.
extern const Descriptor kTextLayoutKind;
extern const Descriptor kRasterLayerKind;
extern const Descriptor kTextAlignment;
extern const Descriptor kWritingMode;

// lurafe_pipeline::{stage, scope, request, context}
extern const Descriptor kStage;
// Scope and Bounds share one module path, Operation has another and the context records a third,
// though all sit in this group.
extern const Descriptor kScope;
extern const Descriptor kBounds;
extern const Descriptor kOperation;
extern const Descriptor kStory;
extern const Descriptor kCharacter;
extern const Descriptor kGlossary;
extern const Descriptor kTerm;
// The part-by-part sizes that ProjectContextView refers to as its size field.
extern const Descriptor kContextSize;

// lurafe_desktop
extern const Descriptor kCanvasState;
// TransformFrame keys a Frame by an element's entity id; CanvasState holds a list of them and a
// list of TextState.
extern const Descriptor kTransformFrame;
extern const Descriptor kFrame;
extern const Descriptor kTextState;

// lurafe_app::commands
extern const Descriptor kError;
// Defined beside Error in commands.cpp, where every count goes through overridden with f64.
extern const Descriptor kTaskProgress;

// lurafe_app::commands::account
extern const Descriptor kLurafeAccount;
extern const Descriptor kTranslationModel;
extern const Descriptor kTranslationModels;
extern const Descriptor kServiceStatus;
extern const Descriptor kConcurrencySetting;
extern const Descriptor kSignInEvent;

// lurafe_app::commands::project
extern const Descriptor kProjectSummary;
extern const Descriptor kEditionSummary;
extern const Descriptor kProjectInfo;
extern const Descriptor kWebtoonInfo;
extern const Descriptor kScriptMark;
extern const Descriptor kOrderCount;
extern const Descriptor kNotPlacedView;
extern const Descriptor kPageSummary;
// Page is the full form with layers and regions; PageSummary carries flags and counts for the same
// page instead of its layers.
extern const Descriptor kPage;
extern const Descriptor kPageSize;
// A union over five layer kinds, each variant holding its own set of fields.
extern const Descriptor kLayer;
extern const Descriptor kLayerVisibility;
extern const Descriptor kGroupRole;
extern const Descriptor kGeometry;
extern const Descriptor kAnalysisRegion;
extern const Descriptor kTextContent;
extern const Descriptor kSourceText;
extern const Descriptor kTranslation;
extern const Descriptor kTypography;

// lurafe_app::commands::lifecycle
extern const Descriptor kStartupState;
extern const Descriptor kPageImportSource;
extern const Descriptor kImportImage;
extern const Descriptor kImportPreview;
// PageSelection pairs a ProjectInfo with a full Page.
extern const Descriptor kPageSelection;

// lurafe_app::commands::processing
extern const Descriptor kJob;
extern const Descriptor kJobState;
// JobId has the same shape as EntityId: a transparent newtype over Uuid.
extern const Descriptor kJobId;
extern const Descriptor kJobNote;
extern const Descriptor kBlockProgress;

// lurafe_app::commands::context
extern const Descriptor kProjectContextView;

// lurafe_app::commands::canvas
extern const Descriptor kCanvasGeneration;
// CanvasBytes, FontPreviewBytes and ThumbnailBytes are three names for one definition,
// byte_wrapper.
extern const Descriptor kCanvasBytes;
extern const Descriptor kCanvasPagePreparation;
extern const Descriptor kPoint;
extern const Descriptor kPaintBrush;
extern const Descriptor kLayerCommit;
extern const Descriptor kPageBlock;

// lurafe_app::commands::fonts
extern const Descriptor kFontFamily;
extern const Descriptor kFontFace;
extern const Descriptor kFontRange;
extern const Descriptor kFontMetadata;
extern const Descriptor kFontSource;
extern const Descriptor kFontDownload;
extern const Descriptor kInstalledFont;
extern const Descriptor kFontPreferences;
extern const Descriptor kFontPreviewBytes;

// lurafe_app::commands::output
extern const Descriptor kThumbnailBytes;
// ExportFormat has only unit variants; two of them are for webtoons, per their docs.
extern const Descriptor kExportFormat;

// lurafe_app::commands::editing
extern const Descriptor kTypographyUpdate;

// lurafe_app::commands::script
extern const Descriptor kScriptSummary;

// lurafe_app::commands::webtoon
extern const Descriptor kWebtoonPreview;

}  // namespace lurafe::wire::types
