/*
 * Runs one table of page, entity, component, relation and move operations through
 * SceneChanges::from_operations and checks each folding rule. It also checks that an empty
 * operation list yields empty lists.
 */
#include "scene/state/changes.h"

#include <gtest/gtest.h>

#include "scene/test_support.h"

namespace lurafe::scene {
namespace {

using namespace testing;

TEST(SceneChanges, Table) {
  const ComponentKey k = key("x.k");
  // A MoveEntity lists the entity, the old page, the old parent, the old position, the new page,
  // the new parent and the new position.
  std::vector<PatchOperation> ops{
      op::CreateEntity{eid(1), eid(5), eid(1), 0, {}},
      op::RemoveEntity{eid(1), eid(5), eid(1), 0, {}},
      op::RemoveEntity{eid(1), eid(6), eid(1), 0, {}},
      op::SetComponent{ComponentOwner::of(eid(7)), k, std::nullopt, comp("a")},
      op::SetComponent{ComponentOwner::of(eid(7)), k, comp("a"), comp("b")},
      op::SetComponent{ComponentOwner::project(), k, comp("a"), std::nullopt},
      op::CreateRelation{rid(2), rel("x.r", eid(5), eid(6)), {}},
      op::ReplaceRelation{rid(2), rel("x.r", eid(5), eid(6)), rel("x.r", eid(6), eid(5))},
      op::ReplaceRelation{rid(1), rel("x.r", eid(5), eid(6)), rel("x.r", eid(6), eid(5))},
      op::MoveEntity{eid(8), eid(1), eid(9), 0, eid(2), eid(10), 1},
  };
  SceneChanges c = SceneChanges::from_operations(Revision(3), Revision(4), ops);
  // Entity 5 is created and then removed, so it cancels out. Entity 6 is only removed, so it is
  // reported as (true, 6).
  EXPECT_EQ(c.lifecycle, (std::vector<std::pair<bool, EntityId>>{{true, eid(6)}}));  // 5 came and went
  // Sorted and without repeats: 1 is the page and parent, 5 and 6 come from the entity operations,
  // and 8, 9, 2 and 10 come from the move.
  EXPECT_EQ(c.entities, (std::vector<EntityId>{eid(1), eid(2), eid(5), eid(6), eid(8), eid(9), eid(10)}));
  ASSERT_EQ(c.components.size(), 2u);
  // The project owner sorts ahead of the entity owner here.
  EXPECT_EQ(c.components[0].owner, ComponentOwner::project());
  EXPECT_EQ(c.components[0].kind, ComponentChange::Kind::Removed);
  // Entity 7's Added write is overwritten by its later Changed write.
  EXPECT_EQ(c.components[1].kind, ComponentChange::Kind::Changed);  // added, then changed
  ASSERT_EQ(c.relations.size(), 2u);
  // Relation 1 is only replaced, so it is Changed. Relation 2 was created first, so the replace
  // leaves it Created.
  EXPECT_EQ(c.relations[0], (RelationChange{RelationChange::Kind::Changed, rid(1)}));
  EXPECT_EQ(c.relations[1], (RelationChange{RelationChange::Kind::Created, rid(2)}));
  EXPECT_EQ(c.from_revision, Revision(3));
  EXPECT_EQ(c.to_revision, Revision(4));

  // With no operations, only the two revisions are set.
  SceneChanges empty = SceneChanges::from_operations(Revision(1), Revision(2), {});
  EXPECT_TRUE(empty.lifecycle.empty() && empty.entities.empty() && empty.components.empty() && empty.relations.empty());
}

}  // namespace
}  // namespace lurafe::scene
