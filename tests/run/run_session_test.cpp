/*
 * Checks what RunSession::decide does with a journal left by an interrupted run. A table pairs
 * each policy with journal states; for each row a FoundJournal is built by hand, handed to one
 * shared session, and the returned action, the log lines and the prompts are compared with the
 * row. No journal file is written here, so the outcome rests on the fields set in the loop.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "contacts/email_finder.h"
#include "contacts/no_email_cache.h"
#include "run/run_session.h"
#include "support/test_support.h"

namespace varnelo {
namespace {

using Action = InterruptedDecision::Action;
using State = FoundJournal::State;

// Gives the same fixed answer to the question and notes which of the two calls were made, in
// order, so a row can also state that the user was not disturbed.
class ScriptedPrompt final : public InterruptedRunPrompt {
  public:
    explicit ScriptedPrompt(bool answer) : answer_(answer) {}
    bool ask_to_continue(const FoundJournal&) override {
        asked.push_back("continue");
        return answer_;
    }
    void tell_not_resumable(const FoundJournal&) override { asked.push_back("not_resumable"); }
    std::vector<std::string> asked;

  private:
    bool answer_;
};

// One decision for each policy and each kind of journal: what happens to it, what is logged and
// what the user is asked.
TEST(InterruptedRun, EachPolicyDecidesOnce) {
    // The answer matters just in the rows whose asked list holds "continue"; elsewhere it is
    // filled in but not used by the prompt. The lines are compared whole and in order, so an extra
    // log line fails the row too.
    struct Case {
        InterruptedPolicy policy;
        State state;
        bool saved;
        bool answer;
        Action action;
        bool keeps_journal;  // the decision carries the journal (to continue it or keep records)
        std::vector<std::string> lines;
        std::vector<std::string> asked;
    };
    // Its figures come from the loop below: done 4 and total 12.
    const std::string found_line =
        "⏸️ Se encontró una ejecución interrumpida de 'doce.json' (4 de 12 negocios): se "
        "guardan "
        "sus negocios terminados";
    const std::string problem = "⚠️ El diario de la ejecución interrumpida está dañado";
    // Reading a row: offer, resumable, not saved, answer no gives keep_records, with the journal
    // carried, nothing logged and one question. The same row with saved set asks nothing. Prompts
    // appear under the offer policy alone; keep and resume report through the log. A journal in
    // use is passed over silently by offer and keep, while resume refuses with a line. Refusing
    // does not always drop the journal: resume on a not_resumable one still carries it.
    const Case cases[] = {
        {InterruptedPolicy::offer, State::none, false, true, Action::none, false, {}, {}},
        {InterruptedPolicy::offer, State::in_use, false, true, Action::none, false, {}, {}},
        {InterruptedPolicy::offer,
         State::resumable,
         false,
         true,
         Action::resume,
         true,
         {},
         {"continue"}},
        {InterruptedPolicy::offer,
         State::resumable,
         false,
         false,
         Action::keep_records,
         true,
         {},
         {"continue"}},
        // Its file was saved: only the journal is left to remove, nothing to ask.
        {InterruptedPolicy::offer,
         State::resumable,
         true,
         true,
         Action::keep_records,
         true,
         {},
         {}},
        {InterruptedPolicy::offer,
         State::not_resumable,
         false,
         true,
         Action::keep_records,
         true,
         {problem},
         {"not_resumable"}},
        {InterruptedPolicy::keep, State::none, false, true, Action::none, false, {}, {}},
        {InterruptedPolicy::keep, State::in_use, false, true, Action::none, false, {}, {}},
        {InterruptedPolicy::keep,
         State::resumable,
         false,
         true,
         Action::keep_records,
         true,
         {found_line},
         {}},
        {InterruptedPolicy::keep,
         State::not_resumable,
         false,
         true,
         Action::keep_records,
         true,
         {found_line, problem},
         {}},
        {InterruptedPolicy::resume,
         State::none,
         false,
         true,
         Action::refuse,
         false,
         {"❌ No hay ninguna ejecución interrumpida que continuar"},
         {}},
        {InterruptedPolicy::resume,
         State::in_use,
         false,
         true,
         Action::refuse,
         false,
         {"⏳ Otra ejecución está continuando esta ejecución interrumpida"},
         {}},
        // A newer version's journal is left alone by every policy.
        {InterruptedPolicy::offer, State::newer, false, true, Action::none, false, {problem}, {}},
        {InterruptedPolicy::keep, State::newer, false, true, Action::none, false, {problem}, {}},
        {InterruptedPolicy::resume,
         State::newer,
         false,
         true,
         Action::refuse,
         false,
         {problem},
         {}},
        {InterruptedPolicy::resume,
         State::not_resumable,
         false,
         true,
         Action::refuse,
         true,
         {problem},
         {}},
        {InterruptedPolicy::resume, State::resumable, true, true, Action::finish, true, {}, {}},
        {InterruptedPolicy::resume, State::resumable, false, true, Action::resume, true, {}, {}},
    };
    ApiKeyHolder key;
    SettingsStore settings;
    NoEmailCache no_email;
    // One const session serves the whole table, so a decision must not depend on the rows before
    // it.
    const RunSession session({}, settings, key, no_email);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.policy)) + "/" +
                     std::to_string(static_cast<int>(c.state)) + (c.saved ? " saved" : "") +
                     (c.answer ? " yes" : " no"));
        // Shared ownership lets the decision hold on to the journal; whether it does is what
        // keeps_journal checks.
        auto found = std::make_shared<FoundJournal>();
        found->state = c.state;
        found->filename = "doce.json";
        found->done = 4;
        found->total = 12;
        found->contents.saved = c.saved;
        // The problem text is set for the two states that have one, so a problem line in any other
        // row would be a mistake in the decision.
        if (c.state == State::not_resumable || c.state == State::newer) {
            found->problem = problem;
        }
        // Log and prompt are new for each row, otherwise the lines and questions of earlier rows
        // would add up.
        testing::CaptureLog log;
        ScriptedPrompt prompt(c.answer);
        const auto decision = session.decide(found, c.policy, log, &prompt);
        EXPECT_EQ(decision.action, c.action);
        EXPECT_EQ(decision.journal != nullptr, c.keeps_journal);
        EXPECT_EQ(log.lines(), c.lines);
        EXPECT_EQ(prompt.asked, c.asked);
    }
}

}  // namespace
}  // namespace varnelo
