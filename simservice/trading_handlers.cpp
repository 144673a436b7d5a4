// Trading: account pairs, previews, starts and their status by request number, stopping and
// closing, the workspace snapshot, group details, records and the profit-and-loss calendar.
#include <expected>
#include <map>
#include <regex>

#include "simservice/record_views.h"
#include "simservice/request_fields.h"
#include "simservice/secure_random.h"
#include "simservice/sim_service.h"
#include "simservice/world_simulation.h"

namespace kelo::sim {

namespace {

constexpr const char* aliases_invalid = "请填写不同的 SIM_ 别名，后接 1 至 24 位大写字母、数字或下划线。";
constexpr const char* symbol_invalid = "品种须为 1 至 24 位字母、数字或 ._+- 字符。";
constexpr const char* alias_in_use = "该模拟别名已在其他账户组合中使用。";
constexpr const char* pair_limit_reached = "账户组合数量已达上限（20 个），请先解除不用的组合。";
constexpr const char* pair_unknown = "未找到该账户组合。";
constexpr const char* pair_busy = "该组合仍有运行中的策略，请先停止并等待平仓。";
constexpr const char* pair_not_connected = "组合尚未连接：等待 A/B 双侧模拟终端的心跳、版本与全平能力回报。";
constexpr const char* pair_has_strategy = "该组合已有运行中的策略，请先停止或等待其结束。";
constexpr const char* pair_changed = "组合状态已变化，请重新核对启动条件。";
constexpr const char* mode_invalid = "策略模式须为 SINGLE 或 MULTI。";
constexpr const char* direction_invalid = "A 方向须为 BUY 或 SELL。";
constexpr const char* amounts_invalid = "手数上限为 1000，手数、止损和止盈最多两位小数。";
constexpr const char* groups_invalid = "组数须为 1 至 2147483647 的整数，单组模式为 1 组，多组模式至少 2 组。";
constexpr const char* pair_missing = "请选择账户组合。";
constexpr const char* insured_missing = "请选择是否购买保险。";
constexpr const char* preview_missing = "缺少预检编号，请先核对启动条件。";
constexpr const char* preview_unknown = "预检已失效，请重新核对启动条件。";
constexpr const char* preview_used = "该预检已用于启动，请重新核对启动条件。";
constexpr const char* preview_expired = "预检已过期，请重新核对启动条件。";
constexpr const char* preview_mismatch = "启动参数与预检不一致，请重新核对。";
constexpr const char* start_settled = "该请求编号已结算为未受理，请重新配置并确认。";
// This text and start_executing are stored as the reason in a StartRecord and read back through
// start_status, rather than being sent as a refusal.
constexpr const char* start_unseen = "服务端未收到该启动请求，未开仓。";
constexpr const char* start_executing = "策略已受理，首组开仓中，等待双侧成交回报。";
constexpr const char* insurance_paused = "投保业务已暂停，本机未受理开仓";
constexpr const char* strategy_unknown = "未找到该策略。";
constexpr const char* strategy_not_running = "策略已不在运行中。";
constexpr const char* strategy_closed = "本策略已结束，没有可平仓的交易组。";
constexpr const char* group_unknown = "未找到该交易组。";
constexpr const char* group_not_open = "该组已在平仓或已结束。";
constexpr const char* date_invalid = "日期格式应为 YYYY-MM-DD。";
constexpr const char* filter_invalid = "策略编号、组号和票号须为数字。";
constexpr const char* month_invalid = "月份格式应为 YYYY-MM。";

// The limit counts the user's pairs that are not removed, so unbinding one frees a place.
constexpr std::size_t pair_limit = 20;
// With at most one unfinished strategy per pair, the desk shows at most this many more.
constexpr std::size_t closed_strategies_shown = 20;

// Lower case and surrounding spaces fail the pattern, so register_pair trims its input first. The
// static regex is compiled once, on the first call.
bool valid_alias(const std::string& alias) {
    static const std::regex pattern("^SIM_[A-Z0-9_]{1,24}$");
    return std::regex_match(alias, pattern);
}

// This checks the shape alone, so a symbol absent from the price table passes and is priced by the
// fallback in margin_per_lot.
bool valid_symbol(const std::string& symbol) {
    static const std::regex pattern("^[A-Za-z0-9._+-]{1,24}$");
    return std::regex_match(symbol, pattern);
}

// Margin for one lot on each side at 1:100 leverage, from a fixed simulated price table.
Decimal margin_per_lot(const std::string& symbol) {
    // Values are in cents, so 235000 stands for 2350.00 per lot. Keys are upper case because the
    // lookup folds the symbol first; a pair keeps its symbol as typed.
    static const std::map<std::string, std::int64_t> cents{
        {"XAUUSD", 235000}, {"XAGUSD", 147500}, {"EURUSD", 108500}, {"GBPUSD", 127000},
        {"USDJPY", 100000}, {"AUDUSD", 66000},  {"USDCHF", 100000}, {"BTCUSD", 65000},
    };
    std::string key = symbol;
    for (char& c : key)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const auto found = cents.find(key);
    // An unlisted symbol is charged 1000.00 per lot instead of being refused.
    return Decimal::from_cents(found == cents.end() ? 100000 : found->second);
}

// The margin is for one side, and preview reports the same figure for A and B. Premium and
// coverage keep their default when the strategy is not insured.
struct Quote {
    Decimal margin;
    Decimal premium;
    Decimal coverage;
};

// Cover per group is the stop loss; the premium is 6 % of it, at least one cent.
Quote quote_for(const StrategyParams& params, const std::string& symbol) {
    Quote quote;
    // For 0.50 lots of XAUUSD this gives 0.50 × 2350.00 = 1175.00.
    quote.margin = params.lots.times(margin_per_lot(symbol)).rounded(2);
    if (params.insured) {
        quote.coverage = params.stop_loss;
        // A stop loss of 10.00 costs 0.60 per group. One of 0.05 would give 0.003, so the floor
        // lifts it to 0.01 and cover is not free.
        quote.premium = max(params.stop_loss.scaled(6, 100).rounded(2), Decimal::from_cents(1));
    }
    return quote;
}

// Both preview and start parse through here, so they apply the same rules and start can compare
// its result with the stored preview. The first rule that fails decides the message, and nothing
// is written to the service data.
std::expected<StrategyParams, std::string> read_params(const nlohmann::json& body) {
    StrategyParams params;
    params.mode = string_field(body, "mode").value_or("");
    if (params.mode != "SINGLE" && params.mode != "MULTI") return std::unexpected(mode_invalid);
    params.direction = string_field(body, "direction").value_or("");
    if (params.direction != "BUY" && params.direction != "SELL") return std::unexpected(direction_invalid);
    const auto lots = amount_field(body, "lots", 2);
    const auto stop_loss = amount_field(body, "stopLoss", 2);
    const auto take_profit = amount_field(body, "takeProfit", 2);
    // The emptiness tests come before the dereferences and short-circuit, so a missing or
    // malformed amount ends here. Exactly 1000 lots pass; stop loss and take profit may have up to
    // eight digits before the point.
    if (!lots || *lots > Decimal::from_int(1000) || !stop_loss || stop_loss->integer_digits() > 8 || !take_profit ||
        take_profit->integer_digits() > 8)
        return std::unexpected(amounts_invalid);
    params.lots = *lots;
    params.stop_loss = *stop_loss;
    params.take_profit = *take_profit;
    // A missing count, a string or a fraction such as 2.5 becomes empty and ends in the same
    // refusal as a count out of range. The key is tested first because indexing a const JSON
    // object needs it to exist.
    const auto groups = body.contains("totalGroups") && body["totalGroups"].is_number_integer()
                            ? std::optional<std::int64_t>(body["totalGroups"].get<std::int64_t>())
                            : std::nullopt;
    // Mode and count must agree: SINGLE with 1 and MULTI with 2 pass, while SINGLE with 2 and
    // MULTI with 1 are refused.
    if (!groups || *groups < 1 || *groups > 2147483647 || (params.mode == "SINGLE" && *groups != 1) ||
        (params.mode == "MULTI" && *groups < 2))
        return std::unexpected(groups_invalid);
    params.total_groups = *groups;
    const auto pair = id_field(body, "pairId");
    if (!pair || *pair < 1) return std::unexpected(pair_missing);
    params.pair_id = *pair;
    // There is no default for insurance: a missing value, or a string such as "true", is refused
    // so that the choice is explicit.
    if (!body.contains("insured") || !body["insured"].is_boolean()) return std::unexpected(insured_missing);
    params.insured = body["insured"].get<bool>();
    return params;
}

// The three-second gap is written into the text, while advance_strategy waits for
// timing::next_group_gap. Changing that constant means changing this sentence too.
std::string stop_conditions(const StrategyParams& params) {
    std::string text = "A/B 合计浮亏达 " + params.stop_loss.text() + " USD 止损，合计浮盈达 " + params.take_profit.text() +
                       " USD 止盈；";
    if (params.mode == "MULTI")
        return text + "每组平仓 3 秒后开下一组，共 " + std::to_string(params.total_groups) + " 组。";
    return text + "单组，平仓后策略结束。";
}

// The payout terms repeat by hand what create_claim carries out: 2 % a period, 50 periods, the
// first at 09:00 Beijing time on the next day, and nothing for a manual close. Keep the two in
// step.
std::string terms(const StrategyParams& params, const Quote& quote) {
    if (!params.insured) return "未投保：本次策略所有订单均不参与理赔。";
    return "每组保费 " + quote.premium.text() + " USDT 于开组时从保费余额扣除；因止损或到期平仓的亏损按实际亏损核赔，每组最高 " +
           quote.coverage.text() + " USDT，次日起每天北京时间 09:00 按 2% 分 50 期到账；手动平仓的组不赔，已生效保费不退。";
}

// Shared by preview and start, so a balance that is too low reads the same before and after
// confirmation.
std::string premium_short(const Quote& quote, const User& user) {
    return "保费余额不足：每组需 " + quote.premium.text() + " USDT，当前保费余额 " + user.premium_balance.text() +
           " USDT。请充值保费或取消投保。";
}

}  // namespace

ApiResponse SimService::workspace(Context& ctx) {
    const Id user_id = ctx.user.id;
    nlohmann::json pairs = nlohmann::json::array();
    // Removed pairs stay in the map with a flag, so code that lists or counts pairs has to filter
    // them out itself.
    for (const auto& [id, pair] : data_.pairs)
        if (pair.user_id == user_id && !pair.removed) pairs.push_back(pair_view(pair, ctx.now));
    nlohmann::json strategies = nlohmann::json::array();
    std::size_t closed_left = closed_strategies_shown;
    // The walk goes from the highest id down, which relies on newer strategies having higher ids.
    // That order makes closed_left go to the most recent outcomes.
    for (auto it = data_.strategies.rbegin(); it != data_.strategies.rend(); ++it) {
        const Strategy& strategy = it->second;
        if (strategy.user_id != user_id) continue;
        // A finished strategy stays on the desk for a while so that its outcome can be read,
        // the newest few of them only, so that strategies started and closed in quick
        // succession cannot fill the answer either.
        if (strategy.status == "CLOSED") {
            // Unfinished strategies do not use up the allowance. With 25 closed inside the time
            // window and one running, the answer holds the running one and 20 closed.
            if (ctx.now - strategy.closed_at > timing::closed_strategy_shown || closed_left == 0) continue;
            --closed_left;
        }
        strategies.push_back(strategy_view(data_, strategy, ctx.now));
    }
    Decimal floating, settled;
    // The totals cover all the user's groups, including those of strategies no longer listed
    // above. A group that is still closing counts as floating, at the result begin_closing has
    // already fixed.
    for (const auto& [id, group] : data_.groups) {
        if (group.user_id != user_id) continue;
        if (group.status == "CLOSED")
            settled += group.final_pnl;
        else
            floating += group_pnl_at(group, ctx.now);
    }
    return ok({{"pairs", std::move(pairs)},
               {"strategies", std::move(strategies)},
               {"floating", floating.text()},
               {"settled", settled.text()},
               {"serverTime", iso_utc(ctx.now)}});
}

ApiResponse SimService::group_detail(Context& ctx) {
    // This cuts by length without comparing the text, so the request must have been routed here by
    // that prefix; substr throws if the path is shorter.
    const std::string id_text = ctx.request.path.substr(std::string_view("/trading/groups/").size());
    // Wrapping the path text in a JSON object reuses the id parsing of request bodies. Text that
    // is no valid id leaves the optional empty and leads to the 404 below.
    const auto id = id_field(nlohmann::json{{"id", id_text}}, "id");
    const auto found = id ? data_.groups.find(*id) : data_.groups.end();
    // A group of another user gets the same answer as one that does not exist, so ids cannot be
    // probed.
    if (found == data_.groups.end() || found->second.user_id != ctx.user.id) return refuse(404, group_unknown);
    return ok(group_detail_view(found->second, ctx.now));
}

ApiResponse SimService::start_status(Context& ctx) {
    const std::string request_id = ctx.request.path.substr(std::string_view("/trading/requests/").size());
    // The key joins user and request number, so two users may choose the same number without
    // seeing each other's start.
    auto found = data_.starts.find({ctx.user.id, request_id});
    if (found == data_.starts.end()) {
        // A number the service never saw is settled as not accepted, and a start that arrives
        // with it later is refused, so the client's answer can never turn out wrong.
        found = data_.starts.emplace(std::pair{ctx.user.id, request_id}, StartRecord{"FAILED", start_unseen, 0, ctx.now, ctx.now}).first;
    }
    const StartRecord& record = found->second;
    nlohmann::json out{{"requestId", request_id}, {"status", record.status}, {"reason", record.reason},
                       {"updatedAt", iso_utc(record.at)}};
    // Failed starts are stored with strategy id 0, and for them the field is left out.
    if (record.strategy_id) out["strategyId"] = record.strategy_id;
    return ok(std::move(out));
}

ApiResponse SimService::register_pair(Context& ctx) {
    const std::string a = trimmed(string_field(ctx.request.body, "accountA").value_or(""));
    const std::string b = trimmed(string_field(ctx.request.body, "accountB").value_or(""));
    const std::string symbol = trimmed(string_field(ctx.request.body, "symbol").value_or(""));
    // Both aliases must be well formed and differ, because one account cannot take both sides of a
    // pair.
    if (!valid_alias(a) || !valid_alias(b) || a == b) return refuse(400, aliases_invalid);
    if (!valid_symbol(symbol)) return refuse(400, symbol_invalid);
    std::size_t count = 0;
    for (const auto& [id, pair] : data_.pairs) {
        if (pair.user_id != ctx.user.id || pair.removed) continue;
        ++count;
        // A new alias may not appear on either side of an active pair of this user: with SIM_A and
        // SIM_B registered, SIM_B with SIM_C is refused. An alias clash is reported ahead of a
        // full list, as the limit is checked after the loop.
        if (pair.account_a == a || pair.account_b == a || pair.account_a == b || pair.account_b == b)
            return refuse(409, alias_in_use);
    }
    if (count >= pair_limit) return refuse(409, pair_limit_reached);
    Pair pair;
    pair.id = data_.new_id();
    pair.user_id = ctx.user.id;
    pair.account_a = a;
    pair.account_b = b;
    pair.symbol = symbol;
    pair.created = ctx.now;
    // No status is stored for the connection. pair_status compares this time with the clock and
    // reports PAIRED until it is reached.
    pair.connect_at = ctx.now + timing::pair_connect;
    data_.pairs[pair.id] = pair;
    return ok(pair_view(pair, ctx.now));
}

ApiResponse SimService::unpair(Context& ctx) {
    const auto id = id_field(ctx.request.body, "id");
    const auto found = id ? data_.pairs.find(*id) : data_.pairs.end();
    if (found == data_.pairs.end() || found->second.user_id != ctx.user.id || found->second.removed)
        return refuse(404, pair_unknown);
    // STOPPED and CLOSE_REQUESTED block the removal as well as RUNNING, since such a strategy may
    // still have a group open or closing.
    for (const auto& [sid, strategy] : data_.strategies)
        if (strategy.pair_id == found->first && strategy.status != "CLOSED") return refuse(409, pair_busy);
    // The pair is flagged and kept, and its aliases may be registered again because register_pair
    // skips removed pairs.
    found->second.removed = true;
    return ok({{"id", found->first}, {"status", "UNBOUND"}});
}

ApiResponse SimService::preview(Context& ctx) {
    const auto params = read_params(ctx.request.body);
    // Bad parameters and an unknown pair are errors. The conditions further down come back as a
    // normal answer with allowed set to false, so the client can still show margin, premium and
    // terms next to the reason.
    if (!params) return refuse(400, params.error());
    const auto found = data_.pairs.find(params->pair_id);
    if (found == data_.pairs.end() || found->second.user_id != ctx.user.id || found->second.removed)
        return refuse(404, pair_unknown);
    const Pair& pair = found->second;
    const Quote quote = quote_for(*params, pair.symbol);
    std::string reason = "双侧已连接，保证金与保费已核对，请在有效期内确认启动。";
    bool allowed = true;
    // The first condition that applies supplies the reason, so an unconnected pair hides a short
    // balance. start tests these conditions again, because they can change before the user
    // confirms; a new condition belongs in both.
    if (pair_status(pair, ctx.now) != "CONNECTED") {
        allowed = false;
        reason = pair_not_connected;
    } else if (std::any_of(data_.strategies.begin(), data_.strategies.end(), [&](const auto& entry) {
                   return entry.second.pair_id == pair.id && entry.second.status != "CLOSED";
               })) {
        allowed = false;
        reason = pair_has_strategy;
    } else if (params->insured && data_.insurance_paused) {
        // A pause stops insured strategies; the same parameters without insurance are still
        // allowed.
        allowed = false;
        reason = insurance_paused;
    } else if (params->insured && ctx.user.premium_balance < quote.premium) {
        allowed = false;
        reason = premium_short(quote, ctx.user);
    }
    const TimePoint expires = ctx.now + timing::preview_valid;
    nlohmann::json out{{"allowed", allowed},
                       {"marginA", quote.margin.text()},
                       {"marginB", quote.margin.text()},
                       {"premium", quote.premium.text()},
                       {"coverage", quote.coverage.text()},
                       {"terms", terms(*params, quote)},
                       {"stopConditions", stop_conditions(*params)},
                       {"reason", reason},
                       {"expiresAt", iso_utc(expires)}};
    // A preview is stored, and its id sent, when every condition holds. A blocked answer carries
    // no previewId, so there is nothing to start from.
    if (allowed) {
        Preview preview;
        preview.id = random_uuid();
        preview.user_id = ctx.user.id;
        preview.params = *params;
        // Aliases, symbol, premium and coverage are copied as the user saw them. start compares
        // the first three with the live pair and charges the stored premium instead of quoting
        // again.
        preview.account_a = pair.account_a;
        preview.account_b = pair.account_b;
        preview.symbol = pair.symbol;
        preview.premium = quote.premium;
        preview.coverage = quote.coverage;
        preview.expires = expires;
        out["previewId"] = preview.id;
        // The move happens in the assignment, after the id has been read as the key; the answer
        // took its own copy one line earlier.
        data_.previews[preview.id] = std::move(preview);
    }
    return ok(std::move(out));
}

ApiResponse SimService::start(Context& ctx) {
    const std::string request_id = string_field(ctx.request.body, "requestId").value_or("");
    const std::pair<Id, std::string> key{ctx.user.id, request_id};
    // A number that already has a record is refused and the record left as it is, so one request
    // number opens at most one strategy, even when the client sends it twice.
    if (data_.starts.contains(key)) return refuse(409, start_settled);
    // Checks from here on must refuse through this helper. It files the refusal under the request
    // number first, so start_status later gives the same reason; a plain refuse would leave the
    // number free for another start.
    auto fail = [&](int status, const std::string& message) {
        data_.starts[key] = StartRecord{"FAILED", message, 0, ctx.now, ctx.now};
        return refuse(status, message);
    };
    const auto params = read_params(ctx.request.body);
    if (!params) return fail(400, params.error());
    const auto preview_id = string_field(ctx.request.body, "previewId");
    if (!preview_id || preview_id->empty()) return fail(400, preview_missing);
    const auto found = data_.previews.find(*preview_id);
    if (found == data_.previews.end() || found->second.user_id != ctx.user.id) return fail(409, preview_unknown);
    Preview& preview = found->second;
    if (preview.used) return fail(409, preview_used);
    // The expiry moment itself is already too late.
    if (ctx.now >= preview.expires) return fail(409, preview_expired);
    // The body is parsed afresh and must equal what was previewed, so a user cannot confirm one
    // stop loss and send another.
    if (preview.params != *params) return fail(409, preview_mismatch);
    const auto pair_it = data_.pairs.find(params->pair_id);
    // The pair is looked up again because it may have been removed since the preview. Its owner is
    // not tested here: the preview belongs to this user, was made for a pair of theirs, and its
    // parameters have just matched.
    if (pair_it == data_.pairs.end() || pair_it->second.removed || pair_status(pair_it->second, ctx.now) != "CONNECTED" ||
        pair_it->second.account_a != preview.account_a || pair_it->second.account_b != preview.account_b ||
        pair_it->second.symbol != preview.symbol)
        return fail(409, pair_changed);
    for (const auto& [id, strategy] : data_.strategies)
        if (strategy.pair_id == params->pair_id && strategy.status != "CLOSED") return fail(409, pair_has_strategy);
    if (params->insured && data_.insurance_paused) return fail(409, insurance_paused);
    // Premium and coverage come from the preview, and the margin stays at its default because
    // premium_short does not read it.
    const Quote quote{Decimal{}, preview.premium, preview.coverage};
    if (params->insured && ctx.user.premium_balance < quote.premium) return fail(409, premium_short(quote, ctx.user));

    // The preview is spent after the last check, so a start refused for a low balance can be
    // repeated with a new request number until the preview expires.
    preview.used = true;
    Strategy strategy;
    strategy.id = data_.new_id();
    strategy.user_id = ctx.user.id;
    strategy.pair_id = params->pair_id;
    strategy.params = *params;
    strategy.symbol = pair_it->second.symbol;
    strategy.premium_per_group = preview.premium;
    strategy.coverage_per_group = preview.coverage;
    strategy.status = "RUNNING";
    strategy.created = ctx.now;
    // The strategy must be in the map before open_group runs, since that call raises the round and
    // appends the group id through this reference. The local object is moved from and must not be
    // read afterwards.
    Strategy& stored = data_.strategies[strategy.id] = std::move(strategy);
    open_group(data_, stored, ctx.now);
    // The flag is set together with the reward, so 50 points are given for the first accepted
    // start and not again.
    if (!ctx.user.started_a_strategy) {
        ctx.user.started_a_strategy = true;
        post_reward(data_, ctx.user, "首次启动策略", 50, ctx.now);
    }
    // The start is carried out once the first group has opened on both sides; until then its
    // request number reports PENDING.
    data_.starts[key] = StartRecord{"PENDING", start_executing, stored.id, ctx.now,
                                    data_.groups.at(stored.groups.front()).opened_at};
    // front() is valid because open_group has just added the first group.
    return ok({{"id", stored.id}, {"status", stored.status}, {"requestId", request_id}, {"groupId", stored.groups.front()}});
}

ApiResponse SimService::stop(Context& ctx) {
    const auto id = id_field(ctx.request.body, "id");
    const auto found = id ? data_.strategies.find(*id) : data_.strategies.end();
    if (found == data_.strategies.end() || found->second.user_id != ctx.user.id) return refuse(404, strategy_unknown);
    Strategy& strategy = found->second;
    if (strategy.status != "RUNNING") return refuse(409, strategy_not_running);
    // An open group is left to run to its planned end. advance_strategy sees the flag once that
    // group has closed, opens no further one and closes the strategy.
    strategy.stop_requested = true;
    strategy.status = "STOPPED";
    return ok({{"id", strategy.id}, {"status", strategy.status}});
}

ApiResponse SimService::close_all(Context& ctx) {
    const auto id = id_field(ctx.request.body, "id");
    const auto found = id ? data_.strategies.find(*id) : data_.strategies.end();
    if (found == data_.strategies.end() || found->second.user_id != ctx.user.id) return refuse(404, strategy_unknown);
    Strategy& strategy = found->second;
    bool any_open = false;
    for (Id group_id : strategy.groups) {
        Group& group = data_.groups.at(group_id);
        // A group already closing is skipped, so a stop loss in progress keeps its cause and
        // result and is not turned into a manual close, which would cost the user the claim.
        if (group.status == "OPENING" || group.status == "RUNNING") begin_closing(group, ctx.now, "MANUAL");
        if (group.status != "CLOSED") any_open = true;
    }
    // All groups may be closed while the strategy waits for the next one. That case is accepted,
    // as the flag below is what keeps the next group from opening.
    if (!any_open && strategy.status == "CLOSED") return refuse(409, strategy_closed);
    strategy.close_all_requested = true;
    if (strategy.status != "CLOSED") strategy.status = "CLOSE_REQUESTED";
    return ok({{"id", strategy.id}, {"status", strategy.status}});
}

ApiResponse SimService::close_group(Context& ctx) {
    const auto id = id_field(ctx.request.body, "groupId");
    const auto found = id ? data_.groups.find(*id) : data_.groups.end();
    if (found == data_.groups.end() || found->second.user_id != ctx.user.id) return refuse(404, group_unknown);
    Group& group = found->second;
    if (group.status != "OPENING" && group.status != "RUNNING") return refuse(409, group_not_open);
    // This ends one group. No flag is set on the strategy, so a MULTI strategy goes on to its next
    // group after the usual gap. The cause MANUAL excludes this group from a payout.
    begin_closing(group, ctx.now, "MANUAL");
    return ok({{"groupId", group.id}, {"status", group.status}});
}

ApiResponse SimService::records(Context& ctx) {
    const auto paging = paging_of(ctx.request);
    if (!paging) return refuse(400, paging_invalid);
    std::optional<TimePoint> from, to;
    if (const auto text = param(ctx.request, "from"); !text.empty()) {
        from = beijing_day_start(text);
        if (!from) return refuse(400, date_invalid);
    }
    // The end date is inclusive: it is moved to the start of the following day and compared with
    // "before". The same day in both fields selects that whole Beijing day.
    if (const auto text = param(ctx.request, "to"); !text.empty()) {
        to = beijing_day_start(text);
        if (!to) return refuse(400, date_invalid);
        *to += std::chrono::hours(24);
    }
    std::optional<std::int64_t> strategy_id, group_id, ticket;
    // The pairs are copied by the loop, but they hold pointers, so the parsed value lands in the
    // three optionals above.
    for (auto [key, target] : {std::pair{"strategyId", &strategy_id}, {"groupId", &group_id}, {"ticket", &ticket}}) {
        if (param(ctx.request, key).empty()) continue;
        *target = id_param(ctx.request, key);
        // A filter that is present but unreadable is refused; ignoring it would return all records
        // as if they matched.
        if (!*target) return refuse(400, filter_invalid);
    }
    std::vector<nlohmann::json> rows;
    for (auto it = data_.groups.rbegin(); it != data_.groups.rend(); ++it) {
        const Group& group = it->second;
        if (group.user_id != ctx.user.id) continue;
        // Records are filtered by creation time, whereas the calendar sorts results by closing
        // time, so a group held over midnight can fall on different days in the two.
        if (from && group.created < *from) continue;
        if (to && group.created >= *to) continue;
        if (strategy_id && group.strategy_id != *strategy_id) continue;
        if (group_id && group.id != *group_id) continue;
        // Either side's ticket finds the group, and the row then shows the whole group.
        if (ticket && std::none_of(group.orders.begin(), group.orders.end(),
                                   [&](const GroupOrder& order) { return order.ticket == *ticket; }))
            continue;
        rows.push_back(group_record_view(group, ctx.now));
    }
    return ok(page_answer(rows, *paging));
}

ApiResponse SimService::calendar(Context& ctx) {
    static const std::regex pattern("^\\d{4}-(0[1-9]|1[0-2])$");
    const std::string month = param(ctx.request, "month");
    if (!std::regex_match(month, pattern)) return refuse(400, month_invalid);
    // The ordered map adds up several groups of one day and returns the days in date order. Days
    // on which no group closed are absent rather than zero.
    std::map<std::string, Decimal> days;
    for (const auto& [id, group] : data_.groups) {
        if (group.user_id != ctx.user.id || group.status != "CLOSED") continue;
        const std::string day = beijing_date(group.closed_at);
        // The pattern has fixed the month at seven characters, so a prefix test against the date
        // is enough.
        if (day.starts_with(month)) days[day] += group.final_pnl;
    }
    nlohmann::json out = nlohmann::json::array();
    for (const auto& [day, pnl] : days) out.push_back({{"day", day}, {"pnl", pnl.text()}});
    return ok(std::move(out));
}

}  // namespace kelo::sim
